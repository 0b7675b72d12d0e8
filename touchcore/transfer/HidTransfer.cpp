#include "touchcore/transfer/HidTransfer.h"

namespace {

// A cancelled request must be finished before its event, OVERLAPPED and buffer go away. What it
// moved is not lost: a request that completed as the wait ran out gives its count, and a
// cancelled one what it had moved before it ended (a serial read: the bytes that had arrived,
// already in the buffer).
DWORD FinishCancelled(HANDLE hDevice, OVERLAPPED* pOverlapped) {
  DWORD dwDone = 0;
  ::CancelIo(hDevice);
  if (!::GetOverlappedResult(hDevice, pOverlapped, &dwDone, TRUE) && ::GetLastError() != ERROR_OPERATION_ABORTED)
    dwDone = 0;
  return dwDone;
}

}  // namespace

DWORD WriteReportOverlapped(HANDLE hDevice, const void* pBuffer, DWORD dwCount, DWORD dwTimeoutMs) {
  if (hDevice == INVALID_HANDLE_VALUE || !hDevice) return 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return 0;
  DWORD dwWritten = 0;
  if (!::WriteFile(hDevice, pBuffer, dwCount, &dwWritten, &ov)) {
    dwWritten = 0;
    if (::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(ov.hEvent, dwTimeoutMs) == WAIT_OBJECT_0) {
        if (!::GetOverlappedResult(hDevice, &ov, &dwWritten, FALSE)) dwWritten = 0;
      } else {
        dwWritten = FinishCancelled(hDevice, &ov);
      }
    }
  }
  ::CloseHandle(ov.hEvent);
  return dwWritten;
}

int ReadReportOverlapped(HANDLE hDevice, HANDLE hStopEvent, void* pBuffer, DWORD* pdwCount, DWORD dwTimeoutMs) {
  const DWORD dwWanted = *pdwCount;
  *pdwCount = 0;
  if (hDevice == INVALID_HANDLE_VALUE || !hDevice) return 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return 0;
  int nResult = 0;
  DWORD dwRead = 0;
  if (::ReadFile(hDevice, pBuffer, dwWanted, &dwRead, &ov)) {
    *pdwCount = dwRead;
    nResult = 1;
  } else if (::GetLastError() == ERROR_IO_PENDING) {
    HANDLE waits[2] = {ov.hEvent, hStopEvent};
    if (::WaitForMultipleObjects(hStopEvent ? 2 : 1, waits, FALSE, dwTimeoutMs) == WAIT_OBJECT_0) {
      if (::GetOverlappedResult(hDevice, &ov, &dwRead, TRUE)) {
        *pdwCount = dwRead;
        nResult = 1;
      }
    } else {
      *pdwCount = FinishCancelled(hDevice, &ov);
      nResult = 1;
    }
  }
  ::CloseHandle(ov.hEvent);
  return nResult;
}

void PauseAfterFailedRead(HANDLE hStopEvent) { ::WaitForSingleObject(hStopEvent, READ_FAILURE_PAUSE_MS); }
