// Message boxes and sounds, for tests and the simulated person: every message box is recorded
// and answered by the installed handler; beeps are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/winuser.h"

namespace platform::ui {

struct CMessageBoxRecord {
  HWND m_owner = nullptr;
  std::string m_text;
  std::string m_caption;
  UINT m_type = 0;        // MB_* flags
  WORD m_language = 0;    // MessageBoxExA's language id, else 0
  DWORD m_timeoutMs = 0;  // MessageBoxTimeoutA's time-out, else 0
  DWORD m_threadId = 0;
  int m_answer = 0;       // what the call returned (0 while the box is up)
};

// Answers a message box (IDOK, IDYES, ...; IDTIMEOUT lets a self-closing box time out). Runs on
// the thread that shows the box.
using MessageBoxHandler = std::function<int(const CMessageBoxRecord&)>;

// Installs the handler (an empty one removes it). Without a handler a box is answered with its
// default button (MB_DEFBUTTON1..3 of the type's buttons: IDOK for MB_OK and MB_OKCANCEL, IDYES
// for MB_YESNO and MB_YESNOCANCEL, ...), as a person pressing Enter would; a self-closing box
// (MessageBoxTimeoutA) instead stays up for its time-out on the clock and returns IDTIMEOUT.
void SetMessageBoxHandler(MessageBoxHandler handler);
// The default button's answer for a message box type.
int DefaultMessageBoxAnswer(UINT type);
// Message boxes shown so far, oldest first.
std::vector<CMessageBoxRecord> MessageBoxRecords();
void ClearMessageBoxRecords();

struct CBeepRecord {
  bool m_messageBeep = false;  // MessageBeep (m_type) rather than Beep (frequency, duration)
  UINT m_type = 0;
  DWORD m_frequency = 0;
  DWORD m_durationMs = 0;
  uint64_t m_timeMs = 0;  // on the clock
};
std::vector<CBeepRecord> Beeps();
void ClearBeeps();

}  // namespace platform::ui
