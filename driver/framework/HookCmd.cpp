/*
 * Keeps a doubly linked list of pool-allocated nodes and runs the matching ones when a reply
 * arrives. RegisterCallback adds a node and returns it as the handle, DispatchCommand walks the
 * list, and UnRegisterCallback and FreeList give nodes back to the pool. One mutex covers the list
 * and its counter in these four, so no other thread can free a node while a dispatch is using it.
 */
#include "driver/framework/HookCmd.h"

#include "driver/framework/DriverGlobals.h"

CHookCmd::CHookCmd(CDriverGlobals& globals) : m_Globals(globals) { KeInitializeMutex(&m_kMutex, 0); }

CHookCmd::~CHookCmd() { FreeList(); }

PHOOK_NODE CHookCmd::RegisterCallback(PVOID context, UCHAR command, PHOOK_CALLBACK callback) {
  KeWaitForSingleObject(&m_kMutex, Executive, KernelMode, FALSE, nullptr);
  FW_TRACE(m_Globals, DBG_HOOK, "RegisterCallback begin--- Hooked=%d\n", static_cast<int>(m_ulHooked));
  auto* node = static_cast<PHOOK_NODE>(m_Globals.AllocatePool(sizeof(HOOK_NODE)));
  if (node) {
    node->ucCommand = command;
    node->pfnCallback = callback;
    node->pContext = context;
    // The new node goes in front of the old head, whose back link is set next; an empty list has
    // no such link to set.
    node->pNext = m_pCallbackList;
    node->pPrev = nullptr;
    if (m_pCallbackList) m_pCallbackList->pPrev = node;
    m_pCallbackList = node;
    ++m_ulHooked;
  }
  FW_TRACE(m_Globals, DBG_HOOK, "RegisterCallback end--- Hooked=%d\n", static_cast<int>(m_ulHooked));
  KeReleaseMutex(&m_kMutex, FALSE);
  return node;
}

BOOLEAN CHookCmd::DispatchCommand(PUCHAR reply, ULONG length) {
  if (!reply || length == 0) return FALSE;
  BOOLEAN ran = FALSE;
  KeWaitForSingleObject(&m_kMutex, Executive, KernelMode, FALSE, nullptr);
  FW_TRACE(m_Globals, DBG_HOOK, "CHookCmd : Enter dispatch command routine\n");
  for (PHOOK_NODE node = m_pCallbackList; node; node = node->pNext) {
    if (node->ucCommand == reply[0] && node->pfnCallback) {
      node->pfnCallback(node->pContext, reply, length);
      ran = TRUE;
    }
  }
  FW_TRACE(m_Globals, DBG_HOOK, "CHookCmd : Leave dispatch command routine\n");
  KeReleaseMutex(&m_kMutex, FALSE);
  return ran;
}

VOID CHookCmd::UnRegisterCallback(PHOOK_NODE node) {
  KeWaitForSingleObject(&m_kMutex, Executive, KernelMode, FALSE, nullptr);
  FW_TRACE(m_Globals, DBG_HOOK, "UnRegisterCallback begin--- Hooked=%d\n", static_cast<int>(m_ulHooked));
  // The handle is compared by address and not dereferenced, which matters once FreeList has
  // released the nodes.
  PHOOK_NODE found = m_pCallbackList;
  while (found && found != node) found = found->pNext;
  if (found) {
    // A node without a predecessor is the head, so the list pointer itself moves on.
    if (found->pPrev)
      found->pPrev->pNext = found->pNext;
    else
      m_pCallbackList = found->pNext;
    if (found->pNext) found->pNext->pPrev = found->pPrev;
    m_Globals.FreePool(found);
    --m_ulHooked;
  }
  KeReleaseMutex(&m_kMutex, FALSE);
}

VOID CHookCmd::FreeList() {
  KeWaitForSingleObject(&m_kMutex, Executive, KernelMode, FALSE, nullptr);
  while (m_pCallbackList) {
    // The link has to be read before the node holding it is freed.
    PHOOK_NODE next = m_pCallbackList->pNext;
    m_Globals.FreePool(m_pCallbackList);
    m_pCallbackList = next;
  }
  m_ulHooked = 0;
  KeReleaseMutex(&m_kMutex, FALSE);
}
