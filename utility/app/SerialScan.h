// The RS-232 scan: every COM port at eight baud rates, the question per answering port, and the
// hand-over of an accepted port to the Lanvex serial bus (SkipEnumerations on the port's device
// node, the port value, the bus notification), with Hestrel installing the bus when it is missing.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include "utility/HidTouch.h"

// The Lanvex bus driver's service key (its values name the ports it holds).
inline constexpr char kLanvexKey[] = "System\\CurrentControlSet\\Services\\Lanvex";

constexpr int SCAN_PORT_FIRST = 1;
constexpr int SCAN_PORT_LAST = 255;
constexpr int SCAN_BAUD_COUNT = 8;
extern const DWORD SCAN_BAUD_RATES[SCAN_BAUD_COUNT];

// One port of one scan.
struct ScanPortEntry {
  HANDLE hPort;
  DWORD dwAsked;
  DWORD dwFound;
  DWORD dwBaudIndex;
  DWORD dwFlow;
};

// One probe of one port, the listener's user data.
struct PortProbeRecord {
  BYTE byCmd;
  BYTE* pReply;
  DWORD dwCapacity;
  DWORD dwLength;
  DWORD dwResult;
  HANDLE hEvent;
  int nPort;
  CTouchHook* pHook;
  DWORD dwBaudIndex;
  DWORD dwFlow;
};

extern ScanPortEntry g_ScanTable[256];
extern BYTE g_PortExists[256];

// The port value the bus reads: bits 0-2 PnP flags (7 with Support232PnP, else 5), bits 3-6 the
// baud index + 1, bit 6 also set for a controller that answered with hardware flow control.
DWORD LanvexPortValue(DWORD dwBaudIndex, DWORD dwFlow, DWORD dwSupport232PnP);

int ScanSerialControllers();
int ScanComPorts();
void ProbeComPorts();
int OpenAndStartPort(int nPort, DWORD dwBaud, DWORD dwFlow);
void StopAndClosePort(int nPort, PortProbeRecord* pRecord);
LRESULT WINAPI OnTypeNameReply(ULONG_PTR pRecord, WPARAM wLength, LPARAM pPacket);
int AskToAddFoundControllers();

// SkipEnumerations of the port's device node: -2 when set, deleted (and the node restarted)
// when cleared. 1 when done.
int SetSkipEnumerations(int bSet, int nPort);
int WritePortSkipEnumerations(LPCSTR pszPortName, DWORD dwValue);
// Runs the program (found in the program folder) and waits; its exit code, WAIT_TIMEOUT (258),
// or (DWORD)-1 when it could not be started.
DWORD RunHestrel(LPCSTR pszProgram, LPCSTR pszArguments, DWORD dwTimeoutMs);
// The port values COM1-COM255 into pValues[1..255], read-only; a missing value reads 0. 0 when
// the bus's key does not open.
int ReadLanvexPortValues(DWORD* pValues256);
// Serial touch devices presented by the bus (interfaces of the port class).
int CountSerialTouchDevices();

// The image that installs the bus, started from the program folder.
extern const char* g_pszBusInstaller;

// "\\.\LANVEX", the bus's control device.
class CLanvexDevice {
 public:
  CLanvexDevice() = default;
  ~CLanvexDevice() { Close(); }
  CLanvexDevice(const CLanvexDevice&) = delete;
  CLanvexDevice& operator=(const CLanvexDevice&) = delete;
  BOOL Open();
  DWORD Write(const void* pBytes, DWORD dwCount);
  void Close();

 private:
  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
};

// Tells the bus its port values changed; 1 when the notice was written.
int NotifyLanvex();

// The modeless search dialog shown while the scan runs.
class CSearchDlg : public CDialog {
 public:
  CSearchDlg();
  BOOL OnInitDialog() override;

 protected:
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()
};

