// Fuzz target: a configuration descriptor as a device may send it, walked with the USB stack's
// helpers as the transport does: every descriptor, every interface (by each criterion), and a
// select-configuration request for the interfaces found. Nothing may be read past the
// descriptor's bytes; the request is freed again.
//
// Input: byte 0 picks the criteria of the interface search, the rest is the descriptor; its
// wTotalLength is kept within the bytes given (the transport reads no more than it received).
#include <wdm.h>
#include <usbdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + sizeof(USB_CONFIGURATION_DESCRIPTOR)) return 0;
  const uint8_t criteria = data[0];
  ++data;
  --size;
  // A buffer of exactly the bytes received, so a read past them shows.
  std::vector<uint8_t> bytes(data, data + size);
  auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
  if (config->wTotalLength > size) config->wTotalLength = static_cast<USHORT>(size > 0xFFFF ? 0xFFFF : size);
  const ULONG total = config->wTotalLength;

  // Every descriptor in turn.
  PVOID position = config;
  for (int n = 0; n < 1024; ++n) {
    PUSB_COMMON_DESCRIPTOR d = USBD_ParseDescriptors(config, total, position, -1);
    if (!d) break;
    const auto* at = reinterpret_cast<const uint8_t*>(d);
    if (at < bytes.data() || at + sizeof(USB_COMMON_DESCRIPTOR) > bytes.data() + total || d->bLength == 0 ||
        at + d->bLength > bytes.data() + total)
      std::abort();
    position = const_cast<uint8_t*>(at) + d->bLength;
  }
  (void)USBD_ParseDescriptors(config, total, config, USB_ENDPOINT_DESCRIPTOR_TYPE);

  // The interfaces, as the transport searches them, and a request to select them.
  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  position = config;
  const LONG any = -1;
  for (int n = 0; n < 32; ++n) {
    PUSB_INTERFACE_DESCRIPTOR itf = USBD_ParseConfigurationDescriptorEx(
        config, position, (criteria & 1) ? 0 : any, (criteria & 2) ? 0 : any, (criteria & 4) ? 3 : any,
        (criteria & 8) ? 0 : any, any);
    if (!itf) break;
    const auto* at = reinterpret_cast<const uint8_t*>(itf);
    if (at < bytes.data() || at + sizeof(USB_INTERFACE_DESCRIPTOR) > bytes.data() + total) std::abort();
    list.push_back({itf, nullptr});
    position = const_cast<uint8_t*>(at) + (itf->bLength ? itf->bLength : 1);
  }
  (void)USBD_ParseConfigurationDescriptor(config, criteria & 3, (criteria >> 2) & 1);
  if (!list.empty() && (criteria & 0x10)) {
    list.push_back({nullptr, nullptr});
    PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
    if (urb) ExFreePool(urb);
  }
  return 0;
}
