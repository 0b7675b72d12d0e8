// Overlapped report transfers with a bounded wait, shared by the utility's and the calibrator's
// open controllers. A request that is not done in time is cancelled and finished before its
// event, OVERLAPPED and buffer go away.
#pragma once

#include <windows.h>

// Writes one report. The bytes written; 0 on failure, time-out or an invalid handle.
DWORD WriteReportOverlapped(HANDLE hDevice, const void* pBuffer, DWORD dwCount, DWORD dwTimeoutMs);
// Reads one report of at most *pdwCount bytes; *pdwCount becomes what was read (0 on failure).
// The read also ends, with 0, when hStopEvent is set. 1 when the read succeeded.
int ReadReportOverlapped(HANDLE hDevice, HANDLE hStopEvent, void* pBuffer, DWORD* pdwCount, DWORD dwTimeoutMs);
