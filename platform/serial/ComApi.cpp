// User mode's COM ports: CreateFileA("\\.\COMn") opens the port exclusively (a port the Lanvex
// bus holds has no device and is not found), ReadFile and WriteFile go to the line with the
// port's time-outs, and the comm functions get and set the port's state.
#include <windows.h>

#include <strings.h>

#include "platform/serial/Serial.h"
#include "platform/win32/File.h"

namespace platform::serial {
namespace {

// Puts serial ports behind Win32 file handles. RegisterComNamespace must run first; from then on
// opening a COM path reaches OpenComPath, which claims the port and wraps it in a CComFile. Reads
// and writes become port requests whose callbacks complete the Win32 request with an error mapped
// from the port's status. The comm functions get back to the port through ComFileOf, which sets
// the last error itself, so they just return FALSE when it fails.
DWORD Win32ErrorOf(int32_t status) {
  switch (status) {
    case kStatusSuccess:
    case kStatusTimeout: return ERROR_SUCCESS;  // a read or write that timed out returns what it moved
    case kStatusCancelled: return ERROR_OPERATION_ABORTED;
    case kStatusNotConnected: return ERROR_DEVICE_NOT_CONNECTED;
    default: return ERROR_GEN_FAILURE;
  }
}

// Owns a share of the port for as long as the file target lives. The cancel routines hold the port
// weakly, so a request that outlives the port does not keep it alive.
class CComFile : public win32::CFileTarget {
 public:
  explicit CComFile(std::shared_ptr<CComPort> port) : m_port(std::move(port)) {}
  CComPort& Port() const { return *m_port; }

  void Read(const std::shared_ptr<win32::CIoRequest>& request) override {
    // The port holds the request until it completes: nothing else keeps a pending one alive.
    const uint64_t id = m_port->Read(request->Length(), [request](int32_t status, const std::vector<uint8_t>& data) {
      request->Complete(Win32ErrorOf(status), static_cast<DWORD>(data.size()), data.data());
    });
    std::weak_ptr<CComPort> port = m_port;
    // The id is known only after Read returns, so a cancel may arrive before the routine is in
    // place. If SetCancelRoutine does not accept it, the port's read is cancelled here instead.
    if (!request->SetCancelRoutine([port, id] {
          if (auto p = port.lock()) p->Cancel(id);
        }))
      m_port->Cancel(id);
  }

  void Write(const std::shared_ptr<win32::CIoRequest>& request) override {
    std::vector<uint8_t> bytes(request->WriteData(), request->WriteData() + request->WriteLength());
    const uint64_t id = m_port->Write(bytes, [request](int32_t status, size_t written) {
      request->Complete(Win32ErrorOf(status), static_cast<DWORD>(written));
    });
    std::weak_ptr<CComPort> port = m_port;
    // Closes the same gap between starting and cancelling as in Read.
    if (!request->SetCancelRoutine([port, id] {
          if (auto p = port.lock()) p->Cancel(id);
        }))
      m_port->Cancel(id);
  }

  void Close() override { m_port->Close(); }

 private:
  std::shared_ptr<CComPort> m_port;
};

DWORD OpenComPath(const std::string& path, DWORD, DWORD, std::shared_ptr<win32::CFileTarget>* target) {
  // Paths arrive with the registered prefix, so four characters can be cut without a length check.
  // A path ending in com3 gives com3, looked up as COM3.
  const std::string name = path.substr(4);  // after "\\.\"
  std::string upper;
  // The cast matters: toupper is undefined for negative values, which a plain char may hold.
  for (char c : name) upper.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  auto port = FindComPort(upper);
  // An unknown port and a known one without a device give the same error. A port that is present
  // but refuses Open gives access denied.
  if (!port || !PortDevicePresent(port->Name())) return ERROR_FILE_NOT_FOUND;
  if (!port->Open()) return ERROR_ACCESS_DENIED;
  *target = std::make_shared<CComFile>(port);
  return ERROR_SUCCESS;
}

// Also fails for a valid handle to another kind of file. The returned pointer keeps the CComFile
// alive during the call even if another thread closes the handle.
std::shared_ptr<CComFile> ComFileOf(HANDLE file) {
  auto target = std::dynamic_pointer_cast<CComFile>(win32::FileTargetOf(file));
  if (!target) SetLastError(ERROR_INVALID_HANDLE);
  return target;
}

}  // namespace

void RegisterComNamespace() {
  static std::once_flag once;
  std::call_once(once, [] { win32::RegisterDeviceNamespace("\\\\.\\COM", OpenComPath); });
}

}  // namespace platform::serial

using platform::serial::ComFileOf;

BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB) {
  auto file = ComFileOf(hFile);
  if (!file) return FALSE;
  if (!lpDCB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto s = file->Port().Settings();
  // Filled as a zeroed local and copied out whole, so fields without a counterpart in the port
  // read as 0 and not as what the caller left there.
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = s.m_baud;
  dcb.fBinary = 1;
  dcb.fParity = s.m_parity != NOPARITY;
  dcb.fOutxCtsFlow = s.m_hardwareFlow;
  // Hardware flow takes precedence: RTS is then reported as handshake whatever the line's level.
  dcb.fRtsControl = s.m_hardwareFlow ? RTS_CONTROL_HANDSHAKE : (file->Port().Rts() ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
  dcb.fDtrControl = file->Port().Dtr() ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.ByteSize = s.m_dataBits;
  dcb.Parity = s.m_parity;
  dcb.StopBits = s.m_stopBits;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  *lpDCB = dcb;
  return TRUE;
}

BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB) {
  auto file = ComFileOf(hFile);
  if (!file) return FALSE;
  // Tested before anything changes, so a refused DCB leaves the port as it was. Parity and
  // StopBits are codes, not counts: StopBits 2 means two stop bits and 0 means one.
  if (!lpDCB || lpDCB->BaudRate == 0 || lpDCB->ByteSize < 5 || lpDCB->ByteSize > 8 || lpDCB->Parity > 4 ||
      lpDCB->StopBits > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::serial::CLineSettings s = file->Port().Settings();
  s.m_baud = lpDCB->BaudRate;
  // The port has one flag for both directions, so either field alone turns it on. Setting just
  // fOutxCtsFlow makes GetCommState report RTS handshake too.
  s.m_hardwareFlow = lpDCB->fOutxCtsFlow || lpDCB->fRtsControl == RTS_CONTROL_HANDSHAKE;
  s.m_dataBits = lpDCB->ByteSize;
  s.m_parity = lpDCB->Parity;
  s.m_stopBits = lpDCB->StopBits;
  file->Port().SetSettings(s);
  // Only plain enable and disable move a line. Handshake values match none of these tests and
  // leave its level alone.
  if (lpDCB->fDtrControl == DTR_CONTROL_ENABLE) file->Port().SetDtr(true);
  if (lpDCB->fDtrControl == DTR_CONTROL_DISABLE) file->Port().SetDtr(false);
  if (lpDCB->fRtsControl == RTS_CONTROL_ENABLE) file->Port().SetRts(true);
  if (lpDCB->fRtsControl == RTS_CONTROL_DISABLE) file->Port().SetRts(false);
  return TRUE;
}

BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  auto file = ComFileOf(hFile);
  if (!file) return FALSE;
  if (!lpCommTimeouts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto t = file->Port().Timeouts();
  *lpCommTimeouts = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                     t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
  return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  auto file = ComFileOf(hFile);
  if (!file) return FALSE;
  if (!lpCommTimeouts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const COMMTIMEOUTS& t = *lpCommTimeouts;
  // Both multiplier and constant MAXDWORD with an interval of MAXDWORD is refused, as on the platform.
  if (t.ReadIntervalTimeout == 0xFFFFFFFFu && t.ReadTotalTimeoutMultiplier == 0xFFFFFFFFu &&
      t.ReadTotalTimeoutConstant == 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  file->Port().SetTimeouts({t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant});
  return TRUE;
}

BOOL WINAPI EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
  auto file = ComFileOf(hFile);
  if (!file) return FALSE;
  switch (dwFunc) {
    case SETDTR: file->Port().SetDtr(true); return TRUE;
    case CLRDTR: file->Port().SetDtr(false); return TRUE;
    case SETRTS: file->Port().SetRts(true); return TRUE;
    case CLRRTS: file->Port().SetRts(false); return TRUE;
    // These codes are accepted and return TRUE without a call to the port.
    case SETXON:
    case SETXOFF:
    case SETBREAK:
    case CLRBREAK: return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags) {
  auto file = ComFileOf(hFile);
  if (!file) return FALSE;
  // The four purge flags occupy bits 0 to 3, so a value with a higher bit set is refused whole,
  // before anything is purged.
  if (dwFlags & ~0xFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Aborts come first, then clears, with receive before transmit in each pair. The value 0x0A,
  // PURGE_RXABORT with PURGE_RXCLEAR, passes true, false, true, false.
  file->Port().Purge(dwFlags & PURGE_RXABORT, dwFlags & PURGE_TXABORT, dwFlags & PURGE_RXCLEAR, dwFlags & PURGE_TXCLEAR);
  return TRUE;
}
