// A user-mode handle on a controller's vendor collection: 64-byte output reports written, input
// reports read with a bounded wait (overlapped, as the device layer does).
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace touchtest {

using Report = std::array<BYTE, 64>;

class CVendorChannel {
 public:
  explicit CVendorChannel(const std::string& path) {
    m_file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~CVendorChannel() {
    CloseHandle(m_event);
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  CVendorChannel(const CVendorChannel&) = delete;
  CVendorChannel& operator=(const CVendorChannel&) = delete;

  bool Ok() const { return m_file != INVALID_HANDLE_VALUE; }
  bool Write(std::initializer_list<BYTE> bytes) {
    Report r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return WriteReport(r);
  }
  bool WriteReport(const Report& r) {
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    DWORD n = 0;
    if (WriteFile(m_file, r.data(), 64, &n, &ov)) return n == 64;
    return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(m_file, &ov, &n, TRUE) && n == 64;
  }
  // Reads one report, waiting up to `ms`; returns false on a time-out or a failed read.
  bool Read(Report* out, DWORD ms = 2000, DWORD* error = nullptr) {
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    DWORD n = 0;
    if (!ReadFile(m_file, out->data(), 64, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        if (error) *error = GetLastError();
        return false;
      }
      if (WaitForSingleObject(m_event, ms) != WAIT_OBJECT_0) {
        CancelIo(m_file);
        GetOverlappedResult(m_file, &ov, &n, TRUE);
        if (error) *error = ERROR_TIMEOUT;
        return false;
      }
      if (!GetOverlappedResult(m_file, &ov, &n, FALSE)) {
        if (error) *error = GetLastError();
        return false;
      }
    }
    return n == 64;
  }

 private:
  HANDLE m_file;
  HANDLE m_event;
};

}  // namespace touchtest
