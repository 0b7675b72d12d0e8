// The user-mode HID library: HidD_* on an opened collection and HidP_GetCaps.
#include <hidsdi.h>

#include <algorithm>
#include <cstring>

#include "platform/hidclass/HidClass.h"

using namespace platform::hid;

namespace {

// What HidD_GetPreparsedData hands out: a copy of the collection's capabilities, tagged so that
// a bogus pointer is refused.
constexpr uint32_t kPreparsedMagic = 0x48696450;  // "HidP"
// HidD_GetPreparsedData allocates one of these per call, HidP_GetCaps reads it and
// HidD_FreePreparsedData deletes it. The capabilities are held by value, so HidP_GetCaps needs
// neither the handle nor the device.
struct PreparsedData {
  uint32_t magic = kPreparsedMagic;
  CHidTopLevelCollection caps;
};

// Turns the opaque pointer back into our block. Null or a wrong tag gives nullptr, which callers
// must turn into their own failure result.
PreparsedData* Preparsed(PHIDP_PREPARSED_DATA data) {
  auto* p = reinterpret_cast<PreparsedData*>(data);
  return p && p->magic == kPreparsedMagic ? p : nullptr;
}

// Shared body of the three string calls; the member pointer picks which configuration string is
// copied. Failures are tested in a fixed order, device, string, buffer, size, and that order
// decides which last error a caller sees when several apply.
BOOLEAN CopyString(HANDLE file, const std::u16string CHidDeviceConfig::*field, PVOID buffer, ULONG length) {
  auto collection = HidCollectionOf(file);
  auto device = collection ? collection->Device() : nullptr;
  // A non-null device implies a non-null collection, so IsRemoved() can be called here. A handle
  // that yields no collection reports the same error as a removed device.
  if (!device || collection->IsRemoved()) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  const std::u16string& text = device->Config().*field;
  if (text.empty()) {
    ::SetLastError(ERROR_GEN_FAILURE);  // the device has no such string
    return FALSE;
  }
  if (!buffer) {
    ::SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // As on the platform: the string and its terminator as far as they fit, in whole characters;
  // a string longer than the buffer is cut and comes back unterminated.
  const size_t textBytes = std::min(text.size() * sizeof(char16_t), length / sizeof(char16_t) * sizeof(char16_t));
  // Reached only when length is 0 or 1, since the text is known to be non-empty: not even one
  // character fits.
  if (textBytes == 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.data(), textBytes);
  // For "Pad" (6 bytes), a length of 7 rounds down to 6, so all three characters are copied, but 7
  // < 8 leaves no terminator. A length of 8 or more gets one. Bytes after the terminator are left
  // as they were.
  if (length >= textBytes + sizeof(char16_t)) std::memset(static_cast<BYTE*>(buffer) + textBytes, 0, sizeof(char16_t));
  return TRUE;
}

}  // namespace

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
  if (HidGuid) *HidGuid = kHidInterfaceClassGuid;
}

// Answers from the stored configuration, without a request to the backend. A failure returns FALSE
// and sets no last error here.
BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
  auto collection = HidCollectionOf(HidDeviceObject);
  auto device = collection ? collection->Device() : nullptr;
  if (!device || !Attributes) return FALSE;
  // Size is output only: the value the caller put there is not checked.
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = device->Config().VendorID;
  Attributes->ProductID = device->Config().ProductID;
  Attributes->VersionNumber = device->Config().VersionNumber;
  return TRUE;
}

BOOLEAN WINAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  return CopyString(HidDeviceObject, &CHidDeviceConfig::Product, Buffer, BufferLength);
}

BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  return CopyString(HidDeviceObject, &CHidDeviceConfig::Manufacturer, Buffer, BufferLength);
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  return CopyString(HidDeviceObject, &CHidDeviceConfig::SerialNumber, Buffer, BufferLength);
}

// The caller owns the returned block and gives it back through HidD_FreePreparsedData. On failure
// the output pointer is left untouched.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  auto collection = HidCollectionOf(HidDeviceObject);
  if (!collection || !PreparsedData) return FALSE;
  // The parameter has the same name as the type and hides it, hence the leading :: here.
  auto* data = new ::PreparsedData;
  data->caps = collection->Caps();
  *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
  return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  auto* data = Preparsed(PreparsedData);
  if (!data) return FALSE;
  data->magic = 0;
  delete data;
  return TRUE;
}

// Works on the copied capabilities alone. A null output pointer gets the same status as preparsed
// data that fails the tag check.
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  auto* data = Preparsed(PreparsedData);
  if (!data || !Capabilities) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  const CHidTopLevelCollection& c = data->caps;
  // Clears the whole structure first, so fields not assigned below, such as the reserved ones,
  // come back as zero and not as the caller's old memory.
  std::memset(Capabilities, 0, sizeof *Capabilities);
  Capabilities->Usage = c.Usage;
  Capabilities->UsagePage = c.UsagePage;
  Capabilities->InputReportByteLength = c.InputReportByteLength;
  Capabilities->OutputReportByteLength = c.OutputReportByteLength;
  Capabilities->FeatureReportByteLength = c.FeatureReportByteLength;
  Capabilities->NumberLinkCollectionNodes = c.NumberLinkCollectionNodes();
  // Caps is indexed by report kind, so the enumerator values must stay valid indices into it.
  const auto& in = c.Caps[static_cast<size_t>(EHidReportKind::Input)];
  const auto& out = c.Caps[static_cast<size_t>(EHidReportKind::Output)];
  const auto& feature = c.Caps[static_cast<size_t>(EHidReportKind::Feature)];
  Capabilities->NumberInputButtonCaps = in.NumberButtonCaps;
  Capabilities->NumberInputValueCaps = in.NumberValueCaps;
  Capabilities->NumberInputDataIndices = in.NumberDataIndices;
  Capabilities->NumberOutputButtonCaps = out.NumberButtonCaps;
  Capabilities->NumberOutputValueCaps = out.NumberValueCaps;
  Capabilities->NumberOutputDataIndices = out.NumberDataIndices;
  Capabilities->NumberFeatureButtonCaps = feature.NumberButtonCaps;
  Capabilities->NumberFeatureValueCaps = feature.NumberValueCaps;
  Capabilities->NumberFeatureDataIndices = feature.NumberDataIndices;
  return HIDP_STATUS_SUCCESS;
}

namespace {
// Feature reports: the buffer must hold the collection's feature length and name a feature
// report of the collection in byte 0.
bool CheckFeature(HANDLE file, PVOID buffer, ULONG length, std::shared_ptr<CHidDevice>* device) {
  auto collection = HidCollectionOf(file);
  *device = collection ? collection->Device() : nullptr;
  if (!*device) return false;
  if (collection->IsRemoved()) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  const auto& caps = collection->Caps();
  // A feature length of 0 means the collection has no feature reports. With a feature length of
  // 65, a 64-byte buffer is refused and 65 or more passes. This test must stay ahead of the report
  // lookup, which reads byte 0 of the buffer.
  if (!buffer || caps.FeatureReportByteLength == 0 || length < caps.FeatureReportByteLength) {
    ::SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
  }
  if (!caps.FindReport(EHidReportKind::Feature, *static_cast<BYTE*>(buffer))) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}
}  // namespace

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  std::shared_ptr<CHidDevice> device;
  if (!CheckFeature(HidDeviceObject, ReportBuffer, ReportBufferLength, &device)) return FALSE;
  // The backend returns its result directly, so this call blocks until the request is done. It
  // gets the caller's full length, which may exceed the collection's feature length. The last
  // error is written only on failure.
  DWORD error = device->Backend().GetFeature(static_cast<uint8_t*>(ReportBuffer), ReportBufferLength);
  if (error != ERROR_SUCCESS) ::SetLastError(error);
  return error == ERROR_SUCCESS;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  std::shared_ptr<CHidDevice> device;
  if (!CheckFeature(HidDeviceObject, ReportBuffer, ReportBufferLength, &device)) return FALSE;
  DWORD error = device->Backend().SetFeature(static_cast<const uint8_t*>(ReportBuffer), ReportBufferLength);
  if (error != ERROR_SUCCESS) ::SetLastError(error);
  return error == ERROR_SUCCESS;
}

BOOLEAN WINAPI HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  // The same path as WriteFile, waited for.
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The request refers to this structure and its event until it completes, so the function must
  // not return while the write is pending.
  OVERLAPPED ov{};
  ov.hEvent = event;
  DWORD written = 0;
  BOOL ok = ::WriteFile(HidDeviceObject, ReportBuffer, ReportBufferLength, &written, &ov);
  // WriteFile returning FALSE with ERROR_IO_PENDING means the write is under way, not failed; the
  // TRUE argument then blocks until it completes. Any other error skips the wait and gives FALSE.
  if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(HidDeviceObject, &ov, &written, TRUE);
  ::CloseHandle(event);
  return ok ? TRUE : FALSE;
}

// Acts on the file object behind the handle, as do the two buffer-count calls below, and not on
// the collection as the calls above do.
BOOLEAN WINAPI HidD_FlushQueue(HANDLE HidDeviceObject) {
  auto file = HidFileOf(HidDeviceObject);
  if (!file) return FALSE;
  HidFileFlush(file);
  return TRUE;
}

BOOLEAN WINAPI HidD_GetNumInputBuffers(HANDLE HidDeviceObject, PULONG NumberBuffers) {
  auto file = HidFileOf(HidDeviceObject);
  if (!file || !NumberBuffers) return FALSE;
  *NumberBuffers = HidFileNumBuffers(file);
  return TRUE;
}

BOOLEAN WINAPI HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers) {
  auto file = HidFileOf(HidDeviceObject);
  if (!file) return FALSE;
  // Both limits are themselves accepted. A count outside them is refused, not clamped, and the
  // current setting stays.
  if (NumberBuffers < kMinInputBuffers || NumberBuffers > kMaxInputBuffers) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HidFileSetNumBuffers(file, NumberBuffers);
  return TRUE;
}
