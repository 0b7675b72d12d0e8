#include "platform/hidclass/HidClass.h"

#include "platform/ui/RawInput.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>

#include "platform/base/Clock.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/hidclass/InputSink.h"
#include "platform/ui/RawInput.h"
#include "platform/win32/File.h"

namespace platform::hid {

const GUID kHidInterfaceClassGuid = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Open-able collections by lower-case interface path.
struct PathTable {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<CHidCollection>> paths;
  unsigned nextInstance = 1;
};

PathTable& Paths() {
  static auto* table = new PathTable;
  return *table;
}

DWORD OpenHidPath(const std::string& path, DWORD access, DWORD share, std::shared_ptr<win32::CFileTarget>* target);

void RegisterNamespaceOnce() {
  static std::once_flag once;
  std::call_once(once, [] { win32::RegisterDeviceNamespace("\\\\?\\hid#", OpenHidPath); });
}

}  // namespace

// One open handle on a collection: its own input queue and its pending reads.
class CHidFile : public win32::CFileTarget {
 public:
  CHidFile(std::shared_ptr<CHidCollection> collection, DWORD access)
      : m_collection(std::move(collection)), m_access(access) {}

  void Read(const std::shared_ptr<win32::CIoRequest>& request) override {
    const USHORT length = m_collection->Caps().InputReportByteLength;
    if (length == 0) {
      request->Complete(ERROR_INVALID_FUNCTION, 0);
      return;
    }
    if (request->Length() < length) {
      request->Complete(ERROR_INVALID_USER_BUFFER, 0);
      return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_removed) {
      lock.unlock();
      request->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
      return;
    }
    if (!m_queue.empty()) {
      std::vector<uint8_t> report = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      request->Complete(ERROR_SUCCESS, static_cast<DWORD>(report.size()), report.data());
      return;
    }
    std::weak_ptr<win32::CIoRequest> weak = request;
    if (!request->SetCancelRoutine([this, weak] { CancelRead(weak); })) {
      lock.unlock();
      request->Complete(ERROR_OPERATION_ABORTED, 0);
      return;
    }
    m_reads.push_back(request);
  }

  void Write(const std::shared_ptr<win32::CIoRequest>& request) override {
    auto device = m_collection->Device();
    const auto& caps = m_collection->Caps();
    if (!device || m_collection->IsRemoved()) {
      request->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
      return;
    }
    if (caps.OutputReportByteLength == 0) {
      request->Complete(ERROR_INVALID_FUNCTION, 0);
      return;
    }
    if (request->WriteLength() != caps.OutputReportByteLength) {
      request->Complete(ERROR_INVALID_USER_BUFFER, 0);
      return;
    }
    std::vector<uint8_t> report(request->WriteData(), request->WriteData() + request->WriteLength());
    if (!caps.FindReport(EHidReportKind::Output, report[0])) {
      request->Complete(ERROR_INVALID_PARAMETER, 0);
      return;
    }
    // A device that never finishes the write leaves it to CancelIo.
    request->SetCancelRoutine([weak = std::weak_ptr<win32::CIoRequest>(request)] {
      if (auto r = weak.lock()) r->Complete(ERROR_OPERATION_ABORTED, 0);
    });
    const DWORD length = request->WriteLength();
    device->Backend().WriteReportFrom(this, report, [request, length](DWORD error) {
      request->Complete(error, error == ERROR_SUCCESS ? length : 0);
    });
  }

  // Device-control codes the class does not know go to the device with the handle as owner.
  void DeviceControl(const std::shared_ptr<win32::CIoRequest>& request) override {
    auto device = m_collection->Device();
    if (!device || m_collection->IsRemoved()) {
      request->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
      return;
    }
    request->SetCancelRoutine([weak = std::weak_ptr<win32::CIoRequest>(request)] {
      if (auto r = weak.lock()) r->Complete(ERROR_OPERATION_ABORTED, 0);
    });
    device->Backend().DeviceControl(this, request->IoControlCode(), request->WriteData(), request->WriteLength(),
                                    request->Length(), [request](DWORD error, const std::vector<uint8_t>& output) {
                                      request->Complete(error, static_cast<DWORD>(output.size()),
                                                        output.empty() ? nullptr : output.data());
                                    });
  }

  void Close() override {
    if (auto device = m_collection->Device()) device->Backend().HandleClosed(this);
    m_collection->Closed(this);
  }
  const void* DeviceIdentity() const override { return m_collection.get(); }

  void Deliver(const std::vector<uint8_t>& report) {
    if (!(m_access & (GENERIC_READ | GENERIC_ALL))) return;
    std::shared_ptr<win32::CIoRequest> reader;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_removed) return;
      while (!m_reads.empty() && !reader) {
        reader = m_reads.front();
        m_reads.pop_front();
        if (!reader->IsPending()) reader.reset();
      }
      if (!reader) {
        m_queue.push_back(report);
        while (m_queue.size() > m_numBuffers) m_queue.pop_front();  // the oldest report is lost
        return;
      }
    }
    reader->SetCancelRoutine(nullptr);
    if (!reader->Complete(ERROR_SUCCESS, static_cast<DWORD>(report.size()), report.data())) Deliver(report);
  }

  void Remove() {
    std::deque<std::shared_ptr<win32::CIoRequest>> reads;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_removed = true;
      reads.swap(m_reads);
      m_queue.clear();
    }
    for (auto& r : reads) r->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
  }

  void Flush() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.clear();
  }

  ULONG NumBuffers() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_numBuffers;
  }
  void SetNumBuffers(ULONG n) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_numBuffers = n;
    while (m_queue.size() > m_numBuffers) m_queue.pop_front();
  }

  const std::shared_ptr<CHidCollection>& Collection() const { return m_collection; }
  DWORD Access() const { return m_access; }
  DWORD m_share = 0;

 private:
  void CancelRead(const std::weak_ptr<win32::CIoRequest>& weak) {
    auto request = weak.lock();
    if (!request) return;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      std::erase(m_reads, request);
    }
    request->Complete(ERROR_OPERATION_ABORTED, 0);
  }

  std::shared_ptr<CHidCollection> m_collection;
  const DWORD m_access;
  std::mutex m_lock;
  std::deque<std::vector<uint8_t>> m_queue;
  std::deque<std::shared_ptr<win32::CIoRequest>> m_reads;
  ULONG m_numBuffers = kDefaultInputBuffers;
  bool m_removed = false;
};

namespace {

DWORD OpenHidPath(const std::string& path, DWORD access, DWORD share, std::shared_ptr<win32::CFileTarget>* target) {
  std::shared_ptr<CHidCollection> collection;
  {
    PathTable& t = Paths();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.paths.find(Lower(path));
    if (it != t.paths.end()) collection = it->second.lock();
  }
  if (!collection || collection->IsRemoved()) return ERROR_FILE_NOT_FOUND;
  std::shared_ptr<CHidFile> file;
  DWORD error = collection->Open(access, share, &file);
  if (error == ERROR_SUCCESS) *target = file;
  return error;
}

bool ShareAllows(DWORD existingAccess, DWORD existingShare, DWORD access, DWORD share) {
  auto reads = [](DWORD a) { return (a & (GENERIC_READ | GENERIC_ALL)) != 0; };
  auto writes = [](DWORD a) { return (a & (GENERIC_WRITE | GENERIC_ALL)) != 0; };
  if (reads(access) && !(existingShare & FILE_SHARE_READ)) return false;
  if (writes(access) && !(existingShare & FILE_SHARE_WRITE)) return false;
  if (reads(existingAccess) && !(share & FILE_SHARE_READ)) return false;
  if (writes(existingAccess) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

}  // namespace

CHidCollection::CHidCollection(std::weak_ptr<CHidDevice> device, size_t index, std::string path)
    : m_device(std::move(device)), m_path(std::move(path)) {
  m_caps = m_device.lock()->Descriptor().Collections[index];
}

DWORD CHidCollection::Open(DWORD access, DWORD share, std::shared_ptr<CHidFile>* file) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_removed) return ERROR_FILE_NOT_FOUND;
  if (access != 0) {
    for (CHidFile* other : m_files)
      if (other->Access() != 0 && !ShareAllows(other->Access(), other->m_share, access, share))
        return ERROR_SHARING_VIOLATION;
  }
  auto created = std::make_shared<CHidFile>(shared_from_this(), access);
  created->m_share = share;
  m_files.push_back(created.get());
  *file = std::move(created);
  return ERROR_SUCCESS;
}

void CHidCollection::Closed(CHidFile* file) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::erase(m_files, file);
}

void CHidCollection::Deliver(const uint8_t* report, size_t length) {
  // Readers get the collection's full input length; a shorter report is padded with zeros.
  std::vector<uint8_t> padded(m_caps.InputReportByteLength, 0);
  std::copy(report, report + std::min<size_t>(length, padded.size()), padded.begin());
  std::vector<CHidFile*> files;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_removed) return;
  for (CHidFile* file : m_files) file->Deliver(padded);
}

void CHidCollection::Remove() {
  std::vector<CHidFile*> files;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_removed = true;
    files = m_files;
    for (CHidFile* file : files) file->Remove();
  }
}

bool CHidCollection::IsRemoved() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_removed;
}

std::shared_ptr<CHidCollection> HidCollectionOf(HANDLE file) {
  auto target = win32::FileTargetOf(file);
  if (!target) return nullptr;
  auto hid = std::dynamic_pointer_cast<CHidFile>(target);
  if (!hid) {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return hid->Collection();
}

std::shared_ptr<CHidFile> HidFileOf(HANDLE file) {
  auto hid = std::dynamic_pointer_cast<CHidFile>(win32::FileTargetOf(file));
  if (!hid) ::SetLastError(ERROR_INVALID_HANDLE);
  return hid;
}

ULONG HidFileNumBuffers(const std::shared_ptr<CHidFile>& file) { return file->NumBuffers(); }
void HidFileSetNumBuffers(const std::shared_ptr<CHidFile>& file, ULONG n) { file->SetNumBuffers(n); }
void HidFileFlush(const std::shared_ptr<CHidFile>& file) { file->Flush(); }

ULONG NewHidInstanceNumber() {
  PathTable& t = Paths();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.nextInstance++;
}

CHidDevice::CHidDevice(const CHidDeviceConfig& config, std::shared_ptr<CHidDeviceBackend> backend)
    : m_config(config), m_backend(std::move(backend)) {}

CHidDevice::~CHidDevice() = default;

std::shared_ptr<CHidDevice> CHidDevice::Create(const CHidDeviceConfig& config,
                                               std::shared_ptr<CHidDeviceBackend> backend, EHidParseResult* result) {
  RegisterNamespaceOnce();
  std::shared_ptr<CHidDevice> device(new CHidDevice(config, std::move(backend)));
  EHidParseResult parsed = ParseReportDescriptor(config.ReportDescriptor.data(), config.ReportDescriptor.size(),
                                                 &device->m_descriptor);
  if (result) *result = parsed;
  if (parsed != EHidParseResult::Ok) return nullptr;

  const unsigned instance = config.InstanceNumber != 0 ? config.InstanceNumber : NewHidInstanceNumber();
  const size_t count = device->m_descriptor.Collections.size();
  const DWORD devInst = devices::NewDevInst();
  for (size_t i = 0; i < count; ++i) {
    // A device with one top-level collection has no "&colNN" in its path, as on the platform.
    char col[16] = "";
    if (count > 1) std::snprintf(col, sizeof col, "&col%02u", static_cast<unsigned>(i + 1) % 100u);
    char path[160];
    if (!config.PathDevicePart.empty()) {
      std::snprintf(path, sizeof path, "\\\\?\\hid#%.40s%s#%.40s&%04u#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                    config.PathDevicePart.c_str(), col, config.PathInstancePrefix.c_str(),
                    static_cast<unsigned>(i) % 10000u);
    } else {
      std::snprintf(path, sizeof path,
                    "\\\\?\\hid#vid_%04x&pid_%04x%s#7&%08x&0&%04u#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                    config.VendorID, config.ProductID, col, 0x1a2b0000u + instance * 0x9e37u,
                    static_cast<unsigned>(i) % 10000u);
    }
    auto collection = std::make_shared<CHidCollection>(device, i, path);
    device->m_collections.push_back(collection);
    {
      PathTable& t = Paths();
      std::lock_guard<std::mutex> guard(t.lock);
      t.paths[Lower(path)] = collection;
    }
    devices::AddInterface({kHidInterfaceClassGuid, path, devInst, collection.get()});
  }
  return device;
}

bool CHidDevice::DeliverInputReport(const uint8_t* report, size_t length) {
  if (!report || length == 0) return false;
  std::vector<uint8_t> withId;
  UCHAR id = 0;
  if (m_descriptor.ReportIdsUsed) {
    id = report[0];
  } else {
    withId.assign(1, 0);
    withId.insert(withId.end(), report, report + length);
    report = withId.data();
    length = withId.size();
  }
  int index = m_descriptor.CollectionForInputReport(id);
  if (index < 0) return false;
  const CHidReport* declared = m_descriptor.Collections[index].FindReport(EHidReportKind::Input, id);
  if (!declared || length > declared->ByteLength) return false;
  auto& collection = m_collections[static_cast<size_t>(index)];
  if (collection->IsRemoved()) return false;
  const auto& caps = collection->Caps();
  if (IsSystemCollection(caps.UsagePage, caps.Usage)) {
    CSinkReport record;
    record.UsagePage = caps.UsagePage;
    record.Usage = caps.Usage;
    record.Report.assign(report, report + length);
    record.TimeMs = CClock::NowMs();
    record.DevicePath = collection->Path();
    InputSink().Record(std::move(record));
  }
  ui::DeliverRawInput(caps.UsagePage, caps.Usage, collection->Path(), report, length);
  collection->Deliver(report, length);
  return true;
}

void CHidDevice::Remove() {
  for (auto& collection : m_collections) {
    if (collection->IsRemoved()) continue;
    {
      PathTable& t = Paths();
      std::lock_guard<std::mutex> guard(t.lock);
      t.paths.erase(Lower(collection->Path()));
    }
    collection->Remove();
    devices::RemoveInterface(collection->Path());
  }
}

bool CHidDevice::IsRemoved() const {
  return !m_collections.empty() && m_collections.front()->IsRemoved();
}

std::vector<std::string> CHidDevice::InterfacePaths() const {
  std::vector<std::string> paths;
  for (const auto& c : m_collections) paths.push_back(c->Path());
  return paths;
}

}  // namespace platform::hid
