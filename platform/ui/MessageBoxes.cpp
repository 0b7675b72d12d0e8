// Message boxes (recorded, answered by the handler) and sounds (recorded).
#include "platform/ui/MessageBoxes.h"

#include <mutex>

#include "platform/base/Clock.h"
#include "win32/winbase.h"

namespace {

using Lock = std::lock_guard<std::mutex>;
using platform::ui::CBeepRecord;
using platform::ui::CMessageBoxRecord;

// Keeps a log of message boxes and sounds and decides what each box returns. The message box calls
// funnel into ShowBox, which records the box, gets an answer from the handler, the time-out or the
// default button, and writes it back to the record. One lock guards the handler and both logs, but
// it is released while a box waits or a tone sounds, so other threads can go on using them.
struct CBoxState {
  std::mutex m_lock;
  platform::ui::MessageBoxHandler m_handler;
  std::vector<CMessageBoxRecord> m_records;
  std::vector<CBeepRecord> m_beeps;
};

// Allocated once and never freed, so the state remains usable while other static objects are being
// destroyed at exit.
CBoxState& BoxState() {
  static CBoxState* state = new CBoxState;
  return *state;
}

int ShowBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD language, DWORD timeoutMs) {
  CMessageBoxRecord record;
  record.m_owner = owner;
  record.m_text = text ? text : "";
  // A null caption shows the platform's "Error".
  record.m_caption = caption ? caption : "Error";
  record.m_type = type;
  record.m_language = language;
  record.m_timeoutMs = timeoutMs;
  record.m_threadId = ::GetCurrentThreadId();
  CBoxState& state = BoxState();
  platform::ui::MessageBoxHandler handler;
  size_t index;
  {
    Lock lock(state.m_lock);
    // The handler is copied so that it can run after the lock is released. It may then read the
    // records or show another box, which would deadlock on this non-recursive lock, and replacing
    // the installed handler does not disturb this call.
    handler = state.m_handler;
    index = state.m_records.size();
    state.m_records.push_back(record);
  }
  int answer;
  // An installed handler takes precedence over the time-out, so no sleep happens unless the
  // handler does it.
  if (handler) {
    answer = handler(record);
  } else if (timeoutMs) {
    platform::CClock::SleepMs(timeoutMs);
    answer = IDTIMEOUT;
  } else {
    answer = platform::ui::DefaultMessageBoxAnswer(type);
  }
  Lock lock(state.m_lock);
  if (index < state.m_records.size()) state.m_records[index].m_answer = answer;
  return answer;
}

}  // namespace

namespace platform::ui {

void SetMessageBoxHandler(MessageBoxHandler handler) {
  CBoxState& state = BoxState();
  Lock lock(state.m_lock);
  state.m_handler = std::move(handler);
}

int DefaultMessageBoxAnswer(UINT type) {
  static const std::vector<int> kButtons[] = {
      {IDOK},          {IDOK, IDCANCEL},          {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO},     {IDRETRY, IDCANCEL},
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
  const UINT kind = type & MB_TYPEMASK;
  const std::vector<int>& buttons = kind < 7 ? kButtons[kind] : kButtons[0];
  // The default-button bits count from 0: MB_YESNO with MB_DEFBUTTON2 picks index 1, IDNO. An
  // index past the last button falls back to the first, so MB_OKCANCEL with MB_DEFBUTTON3 gives
  // IDOK.
  const size_t button = (type & MB_DEFMASK) >> 8;
  return buttons[button < buttons.size() ? button : 0];
}

std::vector<CMessageBoxRecord> MessageBoxRecords() {
  CBoxState& state = BoxState();
  Lock lock(state.m_lock);
  return state.m_records;
}

void ClearMessageBoxRecords() {
  CBoxState& state = BoxState();
  Lock lock(state.m_lock);
  state.m_records.clear();
}

std::vector<CBeepRecord> Beeps() {
  CBoxState& state = BoxState();
  Lock lock(state.m_lock);
  return state.m_beeps;
}

void ClearBeeps() {
  CBoxState& state = BoxState();
  Lock lock(state.m_lock);
  state.m_beeps.clear();
}

}  // namespace platform::ui

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  return ShowBox(hWnd, lpText, lpCaption, uType, 0, 0);
}

int WINAPI MessageBoxExA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType, WORD wLanguageId) {
  return ShowBox(hWnd, lpText, lpCaption, uType, wLanguageId, 0);
}

int WINAPI MessageBoxTimeoutA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType,
                              WORD wLanguageId, DWORD dwMilliseconds) {
  return ShowBox(hWnd, lpText, lpCaption, uType, wLanguageId, dwMilliseconds);
}

BOOL WINAPI MessageBeep(UINT uType) {
  CBoxState& state = BoxState();
  Lock lock(state.m_lock);
  CBeepRecord beep;
  beep.m_messageBeep = true;
  beep.m_type = uType;
  beep.m_timeMs = platform::CClock::NowMs();
  state.m_beeps.push_back(beep);
  return TRUE;
}

// The speaker sounds for the whole duration; the call returns when it stops.
BOOL WINAPI Beep(DWORD dwFreq, DWORD dwDuration) {
  // A frequency out of range fails before anything is recorded or any time passes.
  if (dwFreq < 37 || dwFreq > 32767) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    CBoxState& state = BoxState();
    Lock lock(state.m_lock);
    CBeepRecord beep;
    beep.m_frequency = dwFreq;
    beep.m_durationMs = dwDuration;
    beep.m_timeMs = platform::CClock::NowMs();
    state.m_beeps.push_back(beep);
  }
  // Sleeps after the inner scope has released the lock; the beep is therefore visible in the log
  // while it still sounds.
  platform::CClock::SleepMs(dwDuration);
  return TRUE;
}
