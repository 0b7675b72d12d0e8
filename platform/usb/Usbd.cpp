// The USBD_* helpers function drivers link against: walking descriptors and building the
// select-configuration request.
#include <usbdlib.h>

#include <cstring>

namespace {

constexpr ULONG kUsbdTag = 0x44425355;  // "USBD"

// Whether [p, p + bLength) is a whole descriptor inside [begin, end).
bool IsWholeDescriptor(const UCHAR* p, const UCHAR* end) {
  // Two bytes must remain before either is read: p[0] here, and p[1], the type, in the caller's
  // loop.
  if (end - p < 2) return false;
  const UCHAR length = p[0];
  // A length of 0 would keep the walk on the same byte forever, so anything under 2 is refused. A
  // descriptor claiming 9 bytes with 7 left is cut off and fails too.
  return length >= 2 && length <= end - p;
}

}  // namespace

// Returns the first match at or after StartPosition, including a descriptor that starts exactly
// there. To find the next one, a caller has to step past the previous result itself.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType) {
  if (!DescriptorBuffer || !StartPosition) return nullptr;
  auto* begin = static_cast<UCHAR*>(DescriptorBuffer);
  auto* end = begin + TotalLength;
  auto* p = static_cast<UCHAR*>(StartPosition);
  // A start equal to the end counts as nothing left, which is how a search that has stepped past
  // the last descriptor finishes.
  if (p < begin || p >= end) return nullptr;
  while (IsWholeDescriptor(p, end)) {
    // A type of -1 accepts whatever descriptor comes first.
    if (DescriptorType == -1 || p[1] == static_cast<UCHAR>(DescriptorType))
      return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
    p += p[0];
  }
  return nullptr;
}

// Each filter is skipped when it is -1; the others must all match the same descriptor. Descriptors
// of other types, such as endpoints, are passed over by USBD_ParseDescriptors.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
  if (!ConfigurationDescriptor) return nullptr;
  // The search bound comes from the descriptor's own header, so the buffer has to hold
  // wTotalLength bytes, not just the configuration descriptor.
  const ULONG total = ConfigurationDescriptor->wTotalLength;
  PVOID position = StartPosition;
  for (;;) {
    auto* found = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(
        USBD_ParseDescriptors(ConfigurationDescriptor, total, position, USB_INTERFACE_DESCRIPTOR_TYPE));
    if (!found) return nullptr;
    // The walk guarantees only a two-byte header inside the buffer. This length test has to come
    // first, because the field reads after it rely on the full structure being there.
    if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
        (InterfaceNumber == -1 || found->bInterfaceNumber == InterfaceNumber) &&
        (AlternateSetting == -1 || found->bAlternateSetting == AlternateSetting) &&
        (InterfaceClass == -1 || found->bInterfaceClass == InterfaceClass) &&
        (InterfaceSubClass == -1 || found->bInterfaceSubClass == InterfaceSubClass) &&
        (InterfaceProtocol == -1 || found->bInterfaceProtocol == InterfaceProtocol))
      return found;
    // Stepping over the rejected descriptor is what makes progress; searching from found again
    // would return it again.
    position = reinterpret_cast<UCHAR*>(found) + found->bLength;
  }
}

// The number and setting are unsigned bytes here, so 0xFF arrives as 255 and is compared
// literally; this form has no wildcard for them.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                            UCHAR InterfaceNumber, UCHAR AlternateSetting) {
  return USBD_ParseConfigurationDescriptorEx(ConfigurationDescriptor, ConfigurationDescriptor, InterfaceNumber,
                                             AlternateSetting, -1, -1, -1);
}

// InterfaceList ends at the first entry whose InterfaceDescriptor is null. The request keeps a
// pointer to ConfigurationDescriptor rather than a copy, so the descriptor must stay valid while
// the request uses it. Null means bad arguments, a request too large or no memory.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
  if (!ConfigurationDescriptor || !InterfaceList) return nullptr;
  // Size: the request with its first interface, then every further interface, and the pipes
  // beyond the one each interface information already holds.
  size_t size = sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
  size_t interfaces = 0;
  for (auto* entry = InterfaceList; entry->InterfaceDescriptor; ++entry, ++interfaces)
    size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
  // With no interfaces the embedded one was subtracted but never added back; restoring it keeps
  // the block as large as the fixed structure.
  if (interfaces == 0) size += sizeof(USBD_INTERFACE_INFORMATION);
  // The header stores the size in a USHORT, so a larger request would have its length truncated.
  if (size > 0xFFFF) return nullptr;

  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
  if (!urb) return nullptr;
  std::memset(urb, 0, size);
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

  // Interface records vary in size with their pipe count and lie back to back, so the cursor
  // advances by each record's Length, not by array indexing.
  auto* info = &urb->UrbSelectConfiguration.Interface;
  for (auto* entry = InterfaceList; entry->InterfaceDescriptor; ++entry) {
    const PUSB_INTERFACE_DESCRIPTOR descriptor = entry->InterfaceDescriptor;
    info->Length = GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints);
    info->InterfaceNumber = descriptor->bInterfaceNumber;
    info->AlternateSetting = descriptor->bAlternateSetting;
    info->NumberOfPipes = descriptor->bNumEndpoints;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    // This points into the request, so the caller can find each interface's results there, but
    // only until the request is freed.
    entry->Interface = info;
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
  }
  return urb;
}

VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation) {
  if (!VersionInformation) return;
  VersionInformation->USBDI_Version = 0x600;
  VersionInformation->Supported_USB_Version = 0x200;
}
