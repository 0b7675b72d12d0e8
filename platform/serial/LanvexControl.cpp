// The Lanvex bus's control device as user mode opens it: "\\.\LANVEX" exists while the bus is
// installed and takes the 3-byte write [0A 01 'B'] ("read the port values again").
#include <windows.h>

#include <strings.h>

#include <mutex>

#include "platform/serial/Lanvex.h"
#include "platform/win32/File.h"

namespace platform::serial {
namespace {

class CLanvexControl : public win32::CFileTarget {
 public:
  void Read(const std::shared_ptr<win32::CIoRequest>& request) override {
    request->Complete(ERROR_INVALID_FUNCTION, 0);
  }
  void Write(const std::shared_ptr<win32::CIoRequest>& request) override {
    const BYTE* data = request->WriteData();
    const DWORD n = request->WriteLength();
    if (n == 3 && data[0] == 0x0A && data[1] == 0x01 && data[2] == 'B') {
      LanvexRereadPortValues();
      request->Complete(ERROR_SUCCESS, n);
    } else {
      request->Complete(ERROR_INVALID_PARAMETER, 0);
    }
  }
};

DWORD OpenLanvex(const std::string& path, DWORD, DWORD, std::shared_ptr<win32::CFileTarget>* target) {
  if (strcasecmp(path.c_str(), "\\\\.\\LANVEX") != 0 || !LanvexInstalled()) return ERROR_FILE_NOT_FOUND;
  *target = std::make_shared<CLanvexControl>();
  return ERROR_SUCCESS;
}

}  // namespace

void RegisterLanvexNamespace() {
  static std::once_flag once;
  std::call_once(once, [] { win32::RegisterDeviceNamespace("\\\\.\\LANVEX", OpenLanvex); });
}

}  // namespace platform::serial
