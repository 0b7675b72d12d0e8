// Overlapped report transfers with a bounded wait, shared by the utility's and the calibrator's
// open controllers and the utility's RS-232 port. A request that is not done in time is
// cancelled and finished before its event, OVERLAPPED and buffer go away; what it transferred
// before it ended counts.
#pragma once

#include <windows.h>

// The pause of a reader after a failed read: a removed device fails every read at once.
constexpr DWORD READ_FAILURE_PAUSE_MS = 100;

// Writes one report. The bytes written (also by a write that completed as its time-out ran out);
// 0 on failure, an invalid handle, or a write cancelled at its time-out before it moved anything.
DWORD WriteReportOverlapped(HANDLE hDevice, const void* pBuffer, DWORD dwCount, DWORD dwTimeoutMs);
// Reads one report of at most *pdwCount bytes; *pdwCount becomes what was read. 1 when the read
// ended normally: with data, or at its time-out or when hStopEvent is set with what had arrived
// by then (often nothing, *pdwCount 0); 0 when it failed (a removed device, an invalid handle).
int ReadReportOverlapped(HANDLE hDevice, HANDLE hStopEvent, void* pBuffer, DWORD* pdwCount, DWORD dwTimeoutMs);
// After a failed read: waits READ_FAILURE_PAUSE_MS, ending at once when hStopEvent is set.
void PauseAfterFailedRead(HANDLE hStopEvent);
