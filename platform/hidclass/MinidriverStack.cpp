// The kernel side of the class driver over minidrivers: the requests to the minidriver, the read
// pump, and the PnP hooks.
#include "platform/hidclass/MinidriverStack.h"

#include <hidport.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/Fatal.h"
#include "platform/hidclass/ClassHooks.h"
#include "platform/hidclass/MinidriverLink.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"
#include "platform/win32/UserHandles.h"

namespace platform::hid {

uint32_t Win32ErrorOfStatus(int32_t status) {
  switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_NOT_IMPLEMENTED:
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_INVALID_BUFFER_SIZE: return ERROR_INVALID_USER_BUFFER;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_HANDLE:
    case STATUS_OBJECT_TYPE_MISMATCH: return ERROR_INVALID_HANDLE;
    case STATUS_NO_MEMORY:
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_IO_TIMEOUT: return ERROR_TIMEOUT;
    case STATUS_DEVICE_NOT_READY: return ERROR_NOT_READY;
    case STATUS_DEVICE_NOT_CONNECTED:
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_DEVICE_DOES_NOT_EXIST:
    case STATUS_DEVICE_REMOVED:
    case STATUS_DELETE_PENDING: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_DEVICE_DATA_ERROR: return ERROR_CRC;
    default: return ERROR_GEN_FAILURE;  // STATUS_UNSUCCESSFUL and the rest
  }
}

namespace {

// How long (real time) the class waits at a stop or removal for the minidriver to give back
// the requests the class had pending there.
constexpr uint32_t kDrainTimeoutMs = 10000;
// A read request that failed is sent again after this long (emulated), not at once.
constexpr uint32_t kReadRetryMs = 20;
constexpr USHORT kLanguageId = 0x0409;

// One request of the class to the minidriver.
struct CIrpParams {
  UCHAR Major = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  ULONG Code = 0;
  PVOID Type3InputBuffer = nullptr;
  ULONG InputLength = 0;
  PVOID UserBuffer = nullptr;
  ULONG OutputLength = 0;
  PVOID SystemBuffer = nullptr;
  PMDL Mdl = nullptr;
  PFILE_OBJECT FileObject = nullptr;
  KPROCESSOR_MODE Mode = KernelMode;
};

using CompletionFn = std::function<void(NTSTATUS status, ULONG_PTR information)>;

class CMinidriverDevice;

// A request in the minidriver. The IRP is freed by whichever comes last: its completion, the
// return of the minidriver's dispatch routine, or a cancel that was under way when it completed.
struct CTrackedIrp {
  PIRP Irp = nullptr;
  CMinidriverDevice* Owner = nullptr;
  CompletionFn Done;
  // Guarded by the owner's lock.
  int Cancellers = 0;
  bool Dispatching = true;  // the minidriver's dispatch routine has not returned yet
  bool Completed = false;   // the minidriver completed it
  bool Finished = false;    // and the sender's completion has run
};

// The class driver's side of one started minidriver device. It serves the user side's requests
// while the device is started, and refuses them (ERROR_DEVICE_NOT_CONNECTED) afterwards.
class CMinidriverDevice : public link::IMinidriverPort, public std::enable_shared_from_this<CMinidriverDevice> {
 public:
  CMinidriverDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, ULONG instance)
      : m_fdo(fdo), m_pdo(pdo), m_instance(instance) {}
  ~CMinidriverDevice() override {
    for (PFILE_OBJECT file : m_files) delete file;
  }

  PDEVICE_OBJECT Fdo() const { return m_fdo; }
  PDEVICE_OBJECT Pdo() const { return m_pdo; }
  std::shared_ptr<link::IClassDevice> Device() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_active ? m_device : nullptr;
  }

  NTSTATUS Start();
  void Stopping();
  void Stopped();

  // link::IMinidriverPort
  void Write(const void* owner, const std::vector<uint8_t>& report, std::function<void(uint32_t)> done) override;
  uint32_t Feature(bool get, uint8_t* buffer, size_t length) override;
  void Control(const void* owner, uint32_t code, const void* input, uint32_t inputLength, uint32_t outputLength,
               std::function<void(uint32_t, const std::vector<uint8_t>&)> done) override;
  void HandleClosed(const void* owner) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fileOf.erase(owner);  // the FILE_OBJECT stays allocated: the minidriver may still hold it as a key
  }

  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context);
  // The request's completion has run; true when the IRP is the caller's to free.
  bool Finish(CTrackedIrp* tracked) {
    std::lock_guard<std::mutex> guard(m_lock);
    tracked->Finished = true;
    return Release(tracked);
  }

 private:
  // Sends a request; false (and `done` not called) when the device is no longer in use or no
  // IRP could be had.
  bool Send(const CIrpParams& params, CompletionFn done);
  // Sends and waits for the completion.
  NTSTATUS SendAndWait(const CIrpParams& params, ULONG_PTR* information = nullptr);
  void CancelAll();
  // With m_lock held: forgets a request nobody uses any more; true when it was.
  bool Release(CTrackedIrp* tracked) {
    if (!tracked->Finished || tracked->Cancellers > 0 || tracked->Dispatching) return false;
    std::erase(m_outstanding, tracked);
    if (m_outstanding.empty()) m_idle.notify_all();
    return true;
  }
  // Waits until every request sent has been taken in by the minidriver's dispatch routine.
  void WaitForDispatches();
  PFILE_OBJECT FileObjectFor(const void* owner);
  std::u16string ReadString(ULONG id);

  // The wait-wake request the class keeps down the stack while wake is enabled.
  void ArmWaitWake();
  void CancelWaitWake();
  static VOID WaitWakeDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status);

  // The read pump.
  void PumpMain();
  void ReadCompleted(NTSTATUS status, ULONG_PTR information, const std::shared_ptr<std::vector<uint8_t>>& buffer);

  const PDEVICE_OBJECT m_fdo;
  const PDEVICE_OBJECT m_pdo;
  const ULONG m_instance;

  mutable std::mutex m_lock;
  std::condition_variable m_idle;
  bool m_active = false;  // requests may be sent
  std::vector<CTrackedIrp*> m_outstanding;
  std::shared_ptr<link::IClassDevice> m_device;
  std::map<const void*, PFILE_OBJECT> m_fileOf;
  std::vector<PFILE_OBJECT> m_files;

  // The pump's state, guarded by m_pumpLock.
  struct CReadResult {
    NTSTATUS Status;
    ULONG_PTR Information;
    std::shared_ptr<std::vector<uint8_t>> Buffer;
    bool Delivered = false;  // the report went out in the completion itself
  };
  // Serialises deliveries from completions, so reports leave in the order they completed.
  std::mutex m_deliverLock;
  std::mutex m_pumpLock;
  std::condition_variable m_pumpChanged;
  bool m_pumpStop = false;
  ULONG m_readsPending = 0;
  std::deque<CReadResult> m_readResults;

  // The wait-wake request: recursive, as a cancel may complete it on the cancelling thread.
  std::recursive_mutex m_wakeLock;
  std::condition_variable_any m_wakeChanged;
  PIRP m_wakeIrp = nullptr;  // the request while it is down
  bool m_wakePending = false;  // asked for and not yet completed
  bool m_wakeStopped = false;  // the device stops: no new request
  ULONG m_readBufferBytes = kReadReportBufferBytes;
  std::thread m_pump;
};

NTSTATUS CMinidriverDevice::Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* tracked = static_cast<CTrackedIrp*>(context);
  CMinidriverDevice* self = tracked->Owner;
  const NTSTATUS status = irp->IoStatus.Status;
  const ULONG_PTR information = irp->IoStatus.Information;
  irp->MdlAddress = nullptr;  // the sender's, freed by its completion
  {
    std::lock_guard<std::mutex> guard(self->m_lock);
    tracked->Completed = true;
  }
  CompletionFn done = std::move(tracked->Done);
  done(status, information);
  // From here on the device may go away as soon as its last request is given back.
  if (self->Finish(tracked)) {
    IoFreeIrp(irp);
    delete tracked;
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

bool CMinidriverDevice::Send(const CIrpParams& params, CompletionFn done) {
  auto* tracked = new CTrackedIrp;
  tracked->Owner = this;
  tracked->Done = std::move(done);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_active) {
      delete tracked;
      return false;
    }
    tracked->Irp = IoAllocateIrp(m_fdo->StackSize, FALSE);
    if (!tracked->Irp) {
      delete tracked;
      return false;
    }
    m_outstanding.push_back(tracked);
  }
  PIRP irp = tracked->Irp;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  irp->RequestorMode = params.Mode;
  irp->UserBuffer = params.UserBuffer;
  irp->MdlAddress = params.Mdl;
  irp->AssociatedIrp.SystemBuffer = params.SystemBuffer;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = params.Major;
  stack->Parameters.DeviceIoControl.IoControlCode = params.Code;
  stack->Parameters.DeviceIoControl.InputBufferLength = params.InputLength;
  stack->Parameters.DeviceIoControl.OutputBufferLength = params.OutputLength;
  stack->Parameters.DeviceIoControl.Type3InputBuffer = params.Type3InputBuffer;
  stack->FileObject = params.FileObject;
  IoSetCompletionRoutine(irp, Completed, tracked, TRUE, TRUE, TRUE);
  IoCallDriver(m_fdo, irp);
  // The minidriver holds the request now (its remove lock covers it) or has completed it.
  bool free;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    tracked->Dispatching = false;
    free = Release(tracked);
    m_idle.notify_all();
  }
  if (free) {
    IoFreeIrp(irp);
    delete tracked;
  }
  return true;
}

void CMinidriverDevice::WaitForDispatches() {
  auto dispatched = [&] {
    return std::none_of(m_outstanding.begin(), m_outstanding.end(), [](CTrackedIrp* t) { return t->Dispatching; });
  };
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_idle.wait_for(lock, std::chrono::milliseconds(kDrainTimeoutMs), dispatched)) return;
  lock.unlock();
  VerifierStop("HID class: a request of the class driver did not return from the minidriver's dispatch routine");
  lock.lock();
  m_idle.wait(lock, dispatched);
}

NTSTATUS CMinidriverDevice::SendAndWait(const CIrpParams& params, ULONG_PTR* information) {
  struct CResult {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
  };
  auto result = std::make_shared<CResult>();
  if (!Send(params, [result](NTSTATUS status, ULONG_PTR info) {
        std::lock_guard<std::mutex> guard(result->lock);
        result->status = status;
        result->information = info;
        result->finished = true;
        result->done.notify_all();
      }))
    return STATUS_DEVICE_NOT_CONNECTED;
  std::unique_lock<std::mutex> lock(result->lock);
  result->done.wait(lock, [&] { return result->finished; });
  if (information) *information = result->information;
  return result->status;
}

void CMinidriverDevice::CancelAll() {
  std::vector<CTrackedIrp*> cancel;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (CTrackedIrp* tracked : m_outstanding)
      if (!tracked->Completed) {
        ++tracked->Cancellers;
        cancel.push_back(tracked);
      }
  }
  for (CTrackedIrp* tracked : cancel) {
    PIRP irp = tracked->Irp;
    IoCancelIrp(irp);
    bool free;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      --tracked->Cancellers;
      free = Release(tracked);
    }
    if (free) {
      IoFreeIrp(irp);
      delete tracked;
    }
  }
}

PFILE_OBJECT CMinidriverDevice::FileObjectFor(const void* owner) {
  if (!owner) return nullptr;
  std::lock_guard<std::mutex> guard(m_lock);
  PFILE_OBJECT& file = m_fileOf[owner];
  if (!file) {
    file = new FILE_OBJECT{};
    file->Type = 5;  // a file object
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = m_fdo;
    m_files.push_back(file);
  }
  return file;
}

std::u16string CMinidriverDevice::ReadString(ULONG id) {
  std::vector<char16_t> text(127);
  CIrpParams params;
  params.Code = IOCTL_HID_GET_STRING;
  params.Type3InputBuffer = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(id | (static_cast<ULONG>(kLanguageId) << 16)));
  params.UserBuffer = text.data();
  params.OutputLength = static_cast<ULONG>(text.size() * sizeof(char16_t));
  ULONG_PTR information = 0;
  if (!NT_SUCCESS(SendAndWait(params, &information))) return {};
  const size_t chars = std::min<size_t>(information / sizeof(char16_t), text.size());
  std::u16string out(text.data(), chars);
  if (auto nul = out.find(u'\0'); nul != std::u16string::npos) out.resize(nul);
  return out;
}

NTSTATUS CMinidriverDevice::Start() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_active = true;
  }
  HID_DESCRIPTOR hid{};
  CIrpParams params;
  params.Code = IOCTL_HID_GET_DEVICE_DESCRIPTOR;
  params.UserBuffer = &hid;
  params.OutputLength = sizeof hid;
  ULONG_PTR information = 0;
  NTSTATUS status = SendAndWait(params, &information);
  if (!NT_SUCCESS(status)) return status;
  if (information < sizeof hid || hid.bLength < sizeof hid || hid.bDescriptorType != 0x21 || hid.bNumDescriptors < 1 ||
      hid.DescriptorList[0].bReportType != 0x22 || hid.DescriptorList[0].wReportLength == 0)
    return STATUS_DEVICE_DATA_ERROR;

  link::CMinidriverIdentity config;
  config.ReportDescriptor.resize(hid.DescriptorList[0].wReportLength);
  params = {};
  params.Code = IOCTL_HID_GET_REPORT_DESCRIPTOR;
  params.UserBuffer = config.ReportDescriptor.data();
  params.OutputLength = static_cast<ULONG>(config.ReportDescriptor.size());
  status = SendAndWait(params, &information);
  if (!NT_SUCCESS(status)) return status;
  if (information != 0 && information < config.ReportDescriptor.size()) config.ReportDescriptor.resize(information);

  HID_DEVICE_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  params = {};
  params.Code = IOCTL_HID_GET_DEVICE_ATTRIBUTES;
  params.UserBuffer = &attributes;
  params.OutputLength = sizeof attributes;
  status = SendAndWait(params, &information);
  if (!NT_SUCCESS(status)) return status;
  config.VendorID = attributes.VendorID;
  config.ProductID = attributes.ProductID;
  config.VersionNumber = attributes.VersionNumber;

  // A string the device does not have stays empty (HidD_Get...String then fails).
  config.Product = ReadString(HID_STRING_ID_IPRODUCT);
  config.Manufacturer = ReadString(HID_STRING_ID_IMANUFACTURER);
  config.SerialNumber = ReadString(HID_STRING_ID_ISERIALNUMBER);
  config.InstanceNumber = m_instance;
  // A device of a bus that gives its devices a ParentIdPrefix (not USB) is named by its own
  // device id and that prefix.
  if (auto* node = kernel::CDeviceNode::Of(m_pdo)) {
    const std::string& instancePath = node->InstancePath();
    const size_t first = instancePath.find('\\');
    const size_t second = first == std::string::npos ? first : instancePath.find('\\', first + 1);
    const std::string enumKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instancePath;
    const auto prefix = registry::CRegistryStore::Machine().GetString(enumKey, "ParentIdPrefix");
    if (prefix && !prefix->empty() && second != std::string::npos && instancePath.compare(0, 4, "USB\\") != 0) {
      for (size_t i = first + 1; i < second; ++i)
        config.PathDevicePart.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(instancePath[i]))));
      config.PathInstancePrefix = *prefix;
    }
  }


  // Minidrivers that have nothing to do for it may refuse it.
  params = {};
  params.Code = IOCTL_HID_ACTIVATE_DEVICE;
  SendAndWait(params);

  auto device = link::CreateClassDevice(config, shared_from_this());
  if (!device) return STATUS_DEVICE_DATA_ERROR;
  m_readBufferBytes = std::max<ULONG>(m_readBufferBytes, static_cast<ULONG>(device->MaxInputReportLength()));
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_device = device;
  }
  m_pump = std::thread([this] { PumpMain(); });
  ArmWaitWake();
  return STATUS_SUCCESS;
}

namespace {
std::atomic<bool> g_waitWakeEnabled{false};
}  // namespace

void CMinidriverDevice::ArmWaitWake() {
  if (!g_waitWakeEnabled.load()) return;
  std::lock_guard<std::recursive_mutex> guard(m_wakeLock);
  if (m_wakePending || m_wakeStopped) return;
  m_wakePending = true;
  POWER_STATE state;
  state.SystemState = PowerSystemSleeping3;
  PIRP irp = nullptr;
  const NTSTATUS status = PoRequestPowerIrp(m_pdo, IRP_MN_WAIT_WAKE, state, WaitWakeDone, this, &irp);
  if (status != STATUS_PENDING) {
    m_wakePending = false;
    m_wakeChanged.notify_all();
    return;
  }
  // A request that completed at once has cleared the flag already.
  if (m_wakePending) m_wakeIrp = irp;
}

VOID CMinidriverDevice::WaitWakeDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
  auto* self = static_cast<CMinidriverDevice*>(context);
  bool again = false;
  {
    std::lock_guard<std::recursive_mutex> guard(self->m_wakeLock);
    self->m_wakeIrp = nullptr;
    self->m_wakePending = false;
    // After a wake the class asks again, for the next one.
    again = NT_SUCCESS(status->Status) && !self->m_wakeStopped;
    self->m_wakeChanged.notify_all();
  }
  if (again) self->ArmWaitWake();
}

void CMinidriverDevice::CancelWaitWake() {
  std::unique_lock<std::recursive_mutex> lock(m_wakeLock);
  m_wakeStopped = true;
  if (m_wakeIrp) IoCancelIrp(m_wakeIrp);
  // Bounded: a bus that keeps the cancelled request is a fault the verifier names.
  if (!m_wakeChanged.wait_for(lock, std::chrono::milliseconds(kDrainTimeoutMs), [&] { return !m_wakePending; }))
    VerifierStop("HID class: the wait-wake request was not completed after its cancel");
}

void CMinidriverDevice::Stopping() {
  std::shared_ptr<link::IClassDevice> device;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_active = false;
    device = m_device;
  }
  {
    std::lock_guard<std::mutex> guard(m_pumpLock);
    m_pumpStop = true;
  }
  m_pumpChanged.notify_all();
  if (device) device->Remove();
  CancelWaitWake();
  CancelAll();
  // A request sent just before is still on its way into the minidriver: the stop or removal
  // reaches the minidriver only after it (the removal frees the minidriver's device).
  WaitForDispatches();
}

void CMinidriverDevice::Stopped() {
  Stopping();  // a request sent meanwhile is cancelled too
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_idle.wait_for(lock, std::chrono::milliseconds(kDrainTimeoutMs), [&] { return m_outstanding.empty(); })) {
      const size_t left = m_outstanding.size();
      lock.unlock();
      VerifierStop("HID class: the minidriver still holds " + std::to_string(left) +
                   " request(s) of the class driver after a stop or removal");
      lock.lock();
      m_idle.wait(lock, [&] { return m_outstanding.empty(); });
    }
  }
  if (m_pump.joinable()) m_pump.join();
  std::lock_guard<std::mutex> guard(m_lock);
  m_device.reset();  // the user side holds the port; this ends the cycle
}

void CMinidriverDevice::Write(const void* owner, const std::vector<uint8_t>& report,
                              std::function<void(uint32_t)> done) {
  // The report is copied into a buffer of the class with an MDL over it, as the minidriver reads
  // it, and described by a transfer packet in the request's user buffer.
  struct CWrite {
    std::vector<uint8_t> Data;
    HID_XFER_PACKET Packet{};
    PMDL Mdl = nullptr;
  };
  auto write = std::make_shared<CWrite>();
  write->Data = report;
  if (write->Data.empty()) {
    done(ERROR_INVALID_USER_BUFFER);
    return;
  }
  write->Packet.reportBuffer = write->Data.data();
  write->Packet.reportBufferLen = static_cast<ULONG>(write->Data.size());
  write->Packet.reportId = write->Data[0];
  write->Mdl = IoAllocateMdl(write->Data.data(), static_cast<ULONG>(write->Data.size()), FALSE, FALSE, nullptr);
  if (!write->Mdl) {
    done(ERROR_NO_SYSTEM_RESOURCES);
    return;
  }
  MmBuildMdlForNonPagedPool(write->Mdl);
  CIrpParams params;
  params.Code = IOCTL_HID_WRITE_REPORT;
  params.UserBuffer = &write->Packet;
  params.InputLength = sizeof(HID_XFER_PACKET);
  params.Mdl = write->Mdl;
  params.FileObject = FileObjectFor(owner);
  params.Mode = UserMode;
  auto finish = [write, done](NTSTATUS status, ULONG_PTR) {
    IoFreeMdl(write->Mdl);
    write->Mdl = nullptr;
    done(Win32ErrorOfStatus(status));
  };
  if (!Send(params, finish)) {
    IoFreeMdl(write->Mdl);
    done(ERROR_DEVICE_NOT_CONNECTED);
  }
}

uint32_t CMinidriverDevice::Feature(bool get, uint8_t* buffer, size_t length) {
  const ULONG code = get ? IOCTL_HID_GET_FEATURE : IOCTL_HID_SET_FEATURE;
  HID_XFER_PACKET packet{};
  packet.reportBuffer = buffer;
  packet.reportBufferLen = static_cast<ULONG>(length);
  packet.reportId = buffer[0];
  CIrpParams params;
  params.Code = code;
  params.UserBuffer = &packet;
  if (code == IOCTL_HID_GET_FEATURE)
    params.OutputLength = sizeof packet;
  else
    params.InputLength = sizeof packet;
  params.Mode = UserMode;
  return Win32ErrorOfStatus(SendAndWait(params));
}

void CMinidriverDevice::Control(const void* owner, uint32_t code, const void* input, uint32_t inputLength,
                                uint32_t outputLength,
                                std::function<void(uint32_t, const std::vector<uint8_t>&)> done) {
  // The buffers as the I/O manager gives them for the code's transfer method.
  struct CControl {
    std::vector<uint8_t> Output;
    void* System = nullptr;
    PMDL Mdl = nullptr;
    ~CControl() {
      std::free(System);
      if (Mdl) IoFreeMdl(Mdl);
    }
  };
  auto control = std::make_shared<CControl>();
  control->Output.resize(outputLength);
  CIrpParams params;
  params.Major = IRP_MJ_DEVICE_CONTROL;
  params.Code = code;
  params.InputLength = inputLength;
  params.OutputLength = outputLength;
  params.FileObject = FileObjectFor(owner);
  params.Mode = UserMode;
  const ULONG method = METHOD_FROM_CTL_CODE(code);
  if (method == METHOD_NEITHER) {
    params.Type3InputBuffer = const_cast<void*>(input);
    params.UserBuffer = outputLength ? control->Output.data() : nullptr;
  } else {
    const size_t systemBytes = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
    if (systemBytes) {
      control->System = std::calloc(1, systemBytes);
      if (input && inputLength) std::memcpy(control->System, input, inputLength);
      params.SystemBuffer = control->System;
    }
    if (method != METHOD_BUFFERED && outputLength) {
      control->Mdl = IoAllocateMdl(control->Output.data(), outputLength, FALSE, FALSE, nullptr);
      if (control->Mdl) MmBuildMdlForNonPagedPool(control->Mdl);
      params.Mdl = control->Mdl;
    }
    params.UserBuffer = outputLength ? control->Output.data() : nullptr;
  }
  auto finish = [control, method, outputLength, done](NTSTATUS status, ULONG_PTR information) {
    const size_t bytes = NT_ERROR(status) ? 0 : std::min<size_t>(information, outputLength);
    if (method == METHOD_BUFFERED && bytes && control->System) std::memcpy(control->Output.data(), control->System, bytes);
    control->Output.resize(bytes);
    done(Win32ErrorOfStatus(status), control->Output);
  };
  if (!Send(params, finish)) done(ERROR_DEVICE_NOT_CONNECTED, {});
}

// ---------------------------------------------------------------------------------------------
// The read pump: a thread of the class that keeps kPendingReadReports read requests in the
// minidriver; completions are queued (in completion order) and delivered by the thread, which
// then sends the next request.

void CMinidriverDevice::PumpMain() {
  std::unique_lock<std::mutex> lock(m_pumpLock);
  auto retryAt = CClock::RealClock::time_point::min();
  for (;;) {
    while (!m_pumpStop && m_readsPending < kPendingReadReports && CClock::RealClock::now() >= retryAt) {
      ++m_readsPending;
      lock.unlock();
      auto buffer = std::make_shared<std::vector<uint8_t>>(m_readBufferBytes);
      CIrpParams params;
      params.Code = IOCTL_HID_READ_REPORT;
      params.UserBuffer = buffer->data();
      params.OutputLength = static_cast<ULONG>(buffer->size());
      const bool sent = Send(params, [this, buffer](NTSTATUS status, ULONG_PTR information) {
        ReadCompleted(status, information, buffer);
      });
      lock.lock();
      if (!sent) {
        --m_readsPending;
        retryAt = CClock::RealDeadline(kReadRetryMs);
      }
    }
    if (m_pumpStop && m_readsPending == 0) return;
    if (m_readResults.empty()) {
      auto wake = [&] {
        return !m_readResults.empty() || (m_pumpStop && m_readsPending == 0) ||
               (!m_pumpStop && m_readsPending < kPendingReadReports && CClock::RealClock::now() >= retryAt);
      };
      if (retryAt > CClock::RealClock::now())
        m_pumpChanged.wait_until(lock, retryAt, wake);
      else
        m_pumpChanged.wait(lock, wake);
      continue;
    }
    CReadResult result = std::move(m_readResults.front());
    m_readResults.pop_front();
    const bool stop = m_pumpStop;
    lock.unlock();
    if (result.Delivered) {
      // Nothing more to do but send the next request.
    } else if (NT_SUCCESS(result.Status) && result.Information > 0) {
      if (auto device = stop ? nullptr : Device())
        device->DeliverRead(result.Buffer->data(), std::min<size_t>(result.Information, result.Buffer->size()));
    } else if (!stop) {
      // A failed or empty read is not sent again at once: a minidriver that is not ready would
      // have the pump spin.
      lock.lock();
      retryAt = CClock::RealDeadline(kReadRetryMs);
      continue;
    }
    lock.lock();
  }
}

void CMinidriverDevice::ReadCompleted(NTSTATUS status, ULONG_PTR information,
                                      const std::shared_ptr<std::vector<uint8_t>>& buffer) {
  // A report goes on to its collection in the completion, as the class driver does; the pump
  // thread only sends the next request.
  bool delivered = false;
  if (NT_SUCCESS(status) && information > 0) {
    bool stop;
    {
      std::lock_guard<std::mutex> guard(m_pumpLock);
      stop = m_pumpStop;
    }
    if (!stop) {
      std::lock_guard<std::mutex> deliver(m_deliverLock);
      if (auto device = Device()) device->DeliverRead(buffer->data(), std::min<size_t>(information, buffer->size()));
    }
    delivered = true;
  }
  {
    std::lock_guard<std::mutex> guard(m_pumpLock);
    --m_readsPending;
    m_readResults.push_back({status, information, buffer, delivered});
  }
  m_pumpChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The class driver's table of started minidriver devices.

struct CClassState {
  std::mutex lock;
  std::map<PDEVICE_OBJECT, std::shared_ptr<CMinidriverDevice>> devices;  // by FDO
  std::map<std::string, ULONG> instances;                                // by device instance path
};

CClassState& State() {
  static auto* state = new CClassState;
  return *state;
}

std::shared_ptr<CMinidriverDevice> Find(PDEVICE_OBJECT fdo) {
  CClassState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto it = state.devices.find(fdo);
  return it == state.devices.end() ? nullptr : it->second;
}

NTSTATUS OnStarted(PDEVICE_OBJECT fdo) {
  auto* extension = static_cast<PHID_DEVICE_EXTENSION>(fdo->DeviceExtension);
  std::string instancePath;
  if (auto* node = kernel::CDeviceNode::Of(fdo)) instancePath = node->InstancePath();
  ULONG instance;
  {
    CClassState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ULONG& number = state.instances[instancePath];
    if (number == 0 || instancePath.empty()) number = link::NewInstanceNumber();
    instance = number;
  }
  auto device = std::make_shared<CMinidriverDevice>(fdo, extension->PhysicalDeviceObject, instance);
  {
    CClassState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.devices[fdo] = device;
  }
  NTSTATUS status = device->Start();
  if (!NT_SUCCESS(status)) {
    // The start fails; what was sent is given back before the removal that follows.
    device->Stopped();
    CClassState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.devices.erase(fdo);
  }
  return status;
}

void OnStopping(PDEVICE_OBJECT fdo) {
  if (auto device = Find(fdo)) device->Stopping();
}

void OnStopped(PDEVICE_OBJECT fdo, bool) {
  std::shared_ptr<CMinidriverDevice> device;
  {
    CClassState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.devices.find(fdo);
    if (it == state.devices.end()) return;
    device = it->second;
    state.devices.erase(it);
  }
  device->Stopped();
}

}  // namespace

void SetHidWaitWakeEnabled(bool enabled) { g_waitWakeEnabled = enabled; }

void InstallHidClassDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    kernel::SetUserHandleResolver(win32::ResolveUserEventHandle);
    kernel::SetHidClassHooks({OnStarted, OnStopping, OnStopped});
  });
}

std::shared_ptr<link::IClassDevice> link::ClassDeviceOfStack(PDEVICE_OBJECT device) {
  CClassState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto& [fdo, minidriver] : state.devices)
    if (fdo == device || minidriver->Pdo() == device) return minidriver->Device();
  return nullptr;
}

}  // namespace platform::hid
