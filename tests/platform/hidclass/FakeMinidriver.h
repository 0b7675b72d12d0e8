// A small HID minidriver of the tests' own, on the kernel stand-in's test bus: a mouse and a
// vendor collection. It answers the class driver's requests, keeps read requests pending until
// the test completes them, and records writes, features and event registrations. Its kernel
// side lives in FakeMinidriverTest.cpp; this header names no kernel or Win32 type, so tests of
// user mode include it beside <windows.h>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _DEVICE_OBJECT;

namespace hidfake {

constexpr uint16_t kVendorId = 0x3F7A;
constexpr uint16_t kProductId = 0x7201;
constexpr uint16_t kVersion = 0x0110;
extern const char16_t kProduct[];
extern const char16_t kManufacturer[];
extern const char16_t kSerial[];

// Mouse (report id 1: 3 buttons, x, y; 4 bytes with the id) and vendor (report id 3: 64-byte
// input and output reports with the id; feature 5 of 3 bytes).
extern const std::vector<uint8_t> kDescriptor;

constexpr uint32_t kRegisterEvent = 0x80002007;    // METHOD_NEITHER, the event handle as input
constexpr uint32_t kUnregisterEvent = 0x8000200B;

struct CWriteSeen {
  uint8_t PacketReportId = 0;
  uint32_t PacketLength = 0;
  std::vector<uint8_t> MdlBytes;  // the report as read through the request's MDL
  const void* FileObject = nullptr;
};

struct CFakeSettings {
  std::vector<uint8_t> ReportDescriptor = kDescriptor;
  int32_t FeatureStatus = 0;  // what feature requests complete with
};

// The fake's record, reset by each CFakeStack.
std::vector<uint32_t> InternalRequests();  // internal device-control codes, in order
size_t PendingReads();
uint32_t ReadBufferLength();  // of the oldest pending read
// Completes the oldest pending read with `report` copied in and the given information (0: the
// report's length). False when none is pending.
bool CompleteRead(const std::vector<uint8_t>& report, uint32_t information = 0);
std::vector<CWriteSeen> Writes();
std::vector<std::vector<uint8_t>> FeaturesSet();
std::vector<int32_t> ControlStatuses();  // of the device-control requests, in order
size_t RegisteredEvents();
const void* EventOwner(size_t index);
// Sets every registered event from the driver's side (KeSetEvent on the referenced object).
void SignalEvents();

// The device on the test bus with the fake as its function driver, created and removed by the
// object. Statuses are NTSTATUS values.
class CFakeStack {
 public:
  explicit CFakeStack(CFakeSettings settings = {});
  ~CFakeStack();
  int32_t Start();
  int32_t Stop();
  int32_t SurpriseRemove();
  int32_t Remove();
  bool IsRemoved() const;
  _DEVICE_OBJECT* Pdo() const;

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
};

// After removal: nothing of the fake or the kernel is left (driver unloaded, threads ended,
// pool and event references given back).
bool KernelIsClean(std::string* why);

}  // namespace hidfake
