// The HID class driver stand-in. A HID device (a virtual device now; a minidriver's device
// later) is parsed into its top-level collections; each collection gets a device interface
// "\\?\hid#vid_xxxx&pid_xxxx[&colnn]#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030}" that user
// mode opens. Every open handle with read access has its own input queue, as on the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidclass/ReportDescriptor.h"
#include "win32/winbase.h"

namespace platform::hid {

// The HID interface class {4d1e55b2-f16f-11cf-88cb-001111000030}.
extern const GUID kHidInterfaceClassGuid;

// What the class driver asks of the device below it. Calls come from any thread.
class CHidDeviceBackend {
 public:
  virtual ~CHidDeviceBackend() = default;
  // An output report from user mode (report id byte first). `done` is called with a Win32 error
  // code when the device took it (at once or later, from any thread).
  virtual void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD error)> done) = 0;
  // The same from an open handle: `owner` stands for the handle (the same value for as long as
  // it is open; see HandleClosed).
  virtual void WriteReportFrom(const void* owner, const std::vector<uint8_t>& report,
                               std::function<void(DWORD error)> done) {
    (void)owner;
    WriteReport(report, std::move(done));
  }
  // A device-control request from user mode on an open handle of one of the device's
  // collections. `input` is the caller's input pointer as given: for METHOD_NEITHER codes it may
  // be a value (an event handle) rather than a buffer. `done` gets a Win32 error code and the
  // output bytes (at most `outputLength`).
  virtual void DeviceControl(const void* owner, DWORD code, const void* input, DWORD inputLength,
                             DWORD outputLength,
                             std::function<void(DWORD error, const std::vector<uint8_t>& output)> done) {
    (void)owner;
    (void)code;
    (void)input;
    (void)inputLength;
    (void)outputLength;
    done(ERROR_INVALID_FUNCTION, {});
  }
  // The last handle of an owner was closed.
  virtual void HandleClosed(const void* owner) { (void)owner; }
  // Feature reports: buffer[0] is the report id; a get fills the rest.
  virtual DWORD GetFeature(uint8_t* buffer, size_t length) {
    (void)buffer;
    (void)length;
    return ERROR_INVALID_FUNCTION;
  }
  virtual DWORD SetFeature(const uint8_t* buffer, size_t length) {
    (void)buffer;
    (void)length;
    return ERROR_INVALID_FUNCTION;
  }
};

struct CHidDeviceConfig {
  USHORT VendorID = 0;
  USHORT ProductID = 0;
  USHORT VersionNumber = 0x0100;
  std::u16string Product;
  std::u16string Manufacturer;
  std::u16string SerialNumber;
  std::vector<uint8_t> ReportDescriptor;
  // The instance part of the interface paths; 0 gives each device a new one. A device that
  // comes back (a restarted device node) keeps its paths by passing the same number.
  ULONG InstanceNumber = 0;
  // Not empty for a device that is not on USB: the interface paths read
  // "\\?\hid#<PathDevicePart>[&colNN]#<PathInstancePrefix>&NNNN#{...}".
  std::string PathDevicePart;
  std::string PathInstancePrefix;
};

class CHidCollection;

// One HID device on the class driver.
class CHidDevice : public std::enable_shared_from_this<CHidDevice> {
 public:
  // Parses the descriptor and announces one interface per top-level collection. Returns nullptr
  // and the parse result when the descriptor is refused.
  static std::shared_ptr<CHidDevice> Create(const CHidDeviceConfig& config, std::shared_ptr<CHidDeviceBackend> backend,
                                            EHidParseResult* result = nullptr);
  ~CHidDevice();

  // An input report from the device: report id byte first when the descriptor uses report ids,
  // else the report data alone. It goes to every reader of the collection that owns the id.
  // Returns false when no collection takes it (unknown id, wrong length, device removed).
  // Reports of the collections the system reads (mouse, keyboard, touch screen, pen) are also
  // recorded in the input sink (InputSink.h).
  bool DeliverInputReport(const uint8_t* report, size_t length);

  // Surprise removal: pending reads fail with ERROR_DEVICE_NOT_CONNECTED, later transfers and
  // opens fail, and the interfaces are announced gone.
  void Remove();
  bool IsRemoved() const;

  const CHidDeviceConfig& Config() const { return m_config; }
  const CReportDescriptorInfo& Descriptor() const { return m_descriptor; }
  std::vector<std::string> InterfacePaths() const;
  CHidDeviceBackend& Backend() const { return *m_backend; }

 private:
  CHidDevice(const CHidDeviceConfig& config, std::shared_ptr<CHidDeviceBackend> backend);
  friend class CHidCollection;
  CHidDeviceConfig m_config;
  std::shared_ptr<CHidDeviceBackend> m_backend;
  CReportDescriptorInfo m_descriptor;
  std::vector<std::shared_ptr<CHidCollection>> m_collections;
};

class CHidFile;

// One top-level collection of a device: its interface and its open handles.
class CHidCollection : public std::enable_shared_from_this<CHidCollection> {
 public:
  CHidCollection(std::weak_ptr<CHidDevice> device, size_t index, std::string path);
  const CHidTopLevelCollection& Caps() const { return m_caps; }
  std::shared_ptr<CHidDevice> Device() const { return m_device.lock(); }
  const std::string& Path() const { return m_path; }

  // Opens a handle: sharing is checked against the handles already open (an attributes-only
  // open, access 0, is always allowed). Returns a Win32 error code.
  DWORD Open(DWORD access, DWORD share, std::shared_ptr<CHidFile>* file);
  void Closed(CHidFile* file);
  void Deliver(const uint8_t* report, size_t length);
  void Remove();
  bool IsRemoved() const;

 private:
  std::weak_ptr<CHidDevice> m_device;
  CHidTopLevelCollection m_caps;
  std::string m_path;
  mutable std::mutex m_lock;
  std::vector<CHidFile*> m_files;  // open handles, guarded by m_lock
  bool m_removed = false;
};

// A new instance number for CHidDeviceConfig::InstanceNumber (one that no device has had yet).
ULONG NewHidInstanceNumber();

// The collection behind an opened HID handle, or nullptr (not a HID handle: ERROR_INVALID_HANDLE
// or ERROR_INVALID_FUNCTION is set).
std::shared_ptr<CHidCollection> HidCollectionOf(HANDLE file);

// Number of input reports a handle keeps while nobody reads (HidD_SetNumInputBuffers).
constexpr ULONG kDefaultInputBuffers = 32;
constexpr ULONG kMinInputBuffers = 2;
constexpr ULONG kMaxInputBuffers = 512;

}  // namespace platform::hid

namespace platform::hid {
// Per-handle input buffering (HidD_GetNumInputBuffers and friends).
std::shared_ptr<CHidFile> HidFileOf(HANDLE file);
ULONG HidFileNumBuffers(const std::shared_ptr<CHidFile>& file);
void HidFileSetNumBuffers(const std::shared_ptr<CHidFile>& file, ULONG n);
void HidFileFlush(const std::shared_ptr<CHidFile>& file);
}  // namespace platform::hid
