#include "touchcore/transfer/HidTransfer.h"

namespace {

// A cancelled request must be finished before its event, OVERLAPPED and buffer go away.
void FinishCancelled(HANDLE hDevice, OVERLAPPED* pOverlapped) {
  DWORD dwIgnored = 0;
  ::CancelIo(hDevice);
  ::GetOverlappedResult(hDevice, pOverlapped, &dwIgnored, TRUE);
}

}  // namespace

DWORD WriteReportOverlapped(HANDLE hDevice, const void* pBuffer, DWORD dwCount, DWORD dwTimeoutMs) {
  if (hDevice == INVALID_HANDLE_VALUE) return 0;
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
        FinishCancelled(hDevice, &ov);
      }
    }
  }
  ::CloseHandle(ov.hEvent);
  return dwWritten;
}

int ReadReportOverlapped(HANDLE hDevice, HANDLE hStopEvent, void* pBuffer, DWORD* pdwCount, DWORD dwTimeoutMs) {
  const DWORD dwWanted = *pdwCount;
  *pdwCount = 0;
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
    if (::WaitForMultipleObjects(2, waits, FALSE, dwTimeoutMs) == WAIT_OBJECT_0) {
      if (::GetOverlappedResult(hDevice, &ov, &dwRead, TRUE)) {
        *pdwCount = dwRead;
        nResult = 1;
      }
    } else {
      FinishCancelled(hDevice, &ov);
    }
  }
  ::CloseHandle(ov.hEvent);
  return nResult;
}

