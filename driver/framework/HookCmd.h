// Reply callbacks keyed by a command byte: whoever sent a command registers for its reply, and
// the receive path dispatches each reply to every registrant of its first byte.
#pragma once

#include <wdm.h>

class CDriverGlobals;

typedef VOID (*PHOOK_CALLBACK)(PVOID context, PUCHAR reply, ULONG length);

typedef struct _HOOK_NODE {
  UCHAR ucCommand;  // compared with the first byte of a reply
  PHOOK_CALLBACK pfnCallback;
  PVOID pContext;
  struct _HOOK_NODE* pNext;
  struct _HOOK_NODE* pPrev;
} HOOK_NODE, *PHOOK_NODE;

class CHookCmd {
 public:
  explicit CHookCmd(CDriverGlobals& globals);
  ~CHookCmd();
  CHookCmd(const CHookCmd&) = delete;
  CHookCmd& operator=(const CHookCmd&) = delete;

  // The node is the registrant's handle; null when it cannot be allocated.
  PHOOK_NODE RegisterCallback(PVOID context, UCHAR command, PHOOK_CALLBACK callback);
  // Calls every callback registered for reply[0], newest first, with the mutex held (a callback
  // must not wait for a thread that registers or unregisters). TRUE when one ran.
  BOOLEAN DispatchCommand(PUCHAR reply, ULONG length);
  // A handle that is not in the list changes nothing.
  VOID UnRegisterCallback(PHOOK_NODE node);
  VOID FreeList();

  ULONG Hooked() const { return m_ulHooked; }

 private:
  PHOOK_NODE m_pCallbackList = nullptr;
  KMUTEX m_kMutex{};
  ULONG m_ulHooked = 0;
  CDriverGlobals& m_Globals;
};
