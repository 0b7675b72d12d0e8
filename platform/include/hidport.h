// The HID class driver's interface for minidrivers: registration and the device extension the
// class driver gives each functional device object.
#pragma once

#include "wdm.h"

#define HID_REVISION 0x00000001
#define STATUS_REVISION_MISMATCH (static_cast<NTSTATUS>(0xC0000059L))

typedef struct _HID_MINIDRIVER_REGISTRATION {
  ULONG Revision;
  PDRIVER_OBJECT DriverObject;
  PUNICODE_STRING RegistryPath;
  ULONG DeviceExtensionSize;
  BOOLEAN DevicesArePolled;
  UCHAR Reserved[3];
} HID_MINIDRIVER_REGISTRATION, *PHID_MINIDRIVER_REGISTRATION;

typedef struct _HID_DEVICE_EXTENSION {
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT NextDeviceObject;
  PVOID MiniDeviceExtension;
} HID_DEVICE_EXTENSION, *PHID_DEVICE_EXTENSION;

NTSTATUS HidRegisterMinidriver(PHID_MINIDRIVER_REGISTRATION MinidriverRegistration);

// ---- Requests the class driver sends the minidriver (IRP_MJ_INTERNAL_DEVICE_CONTROL) ----
#define FILE_DEVICE_KEYBOARD 0x0000000b
#define HID_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_NEITHER, FILE_ANY_ACCESS)
#define HID_BUFFER_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define HID_IN_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_IN_DIRECT, FILE_ANY_ACCESS)
#define HID_OUT_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_OUT_DIRECT, FILE_ANY_ACCESS)

#define IOCTL_HID_GET_DEVICE_DESCRIPTOR HID_CTL_CODE(0)      // 0xB0003
#define IOCTL_HID_GET_REPORT_DESCRIPTOR HID_CTL_CODE(1)      // 0xB0007
#define IOCTL_HID_READ_REPORT HID_CTL_CODE(2)                // 0xB000B
#define IOCTL_HID_WRITE_REPORT HID_CTL_CODE(3)               // 0xB000F
#define IOCTL_HID_GET_STRING HID_CTL_CODE(4)                 // 0xB0013
#define IOCTL_HID_ACTIVATE_DEVICE HID_CTL_CODE(7)            // 0xB001F
#define IOCTL_HID_DEACTIVATE_DEVICE HID_CTL_CODE(8)          // 0xB0023
#define IOCTL_HID_GET_DEVICE_ATTRIBUTES HID_CTL_CODE(9)      // 0xB0027
#define IOCTL_HID_SEND_IDLE_NOTIFICATION_REQUEST HID_CTL_CODE(10)
#define IOCTL_HID_SET_FEATURE HID_IN_CTL_CODE(100)           // 0xB0191
#define IOCTL_HID_GET_FEATURE HID_OUT_CTL_CODE(100)          // 0xB0192

// String ids of IOCTL_HID_GET_STRING (low 16 bits of Type3InputBuffer; the high 16 bits carry
// the language id).
#define HID_STRING_ID_IMANUFACTURER 14
#define HID_STRING_ID_IPRODUCT 15
#define HID_STRING_ID_ISERIALNUMBER 16

#pragma pack(push, 1)
// The HID descriptor (9 bytes with one report descriptor).
typedef struct _HID_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdHID;
  UCHAR bCountry;
  UCHAR bNumDescriptors;
  struct _HID_DESCRIPTOR_DESC_LIST {
    UCHAR bReportType;
    USHORT wReportLength;
  } DescriptorList[1];
} HID_DESCRIPTOR, *PHID_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(HID_DESCRIPTOR) == 9, "HID descriptor layout");

typedef struct _HID_DEVICE_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
  USHORT Reserved[11];
} HID_DEVICE_ATTRIBUTES, *PHID_DEVICE_ATTRIBUTES;
static_assert(sizeof(HID_DEVICE_ATTRIBUTES) == 32, "HID attributes layout");

// Read, write and feature requests carry one: the report buffer starts with the report id.
typedef struct _HID_XFER_PACKET {
  PUCHAR reportBuffer;
  ULONG reportBufferLen;
  UCHAR reportId;
} HID_XFER_PACKET, *PHID_XFER_PACKET;
