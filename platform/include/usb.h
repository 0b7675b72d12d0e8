// USB request blocks: what a function driver hands the bus driver with
// IOCTL_INTERNAL_USB_SUBMIT_URB (the URB in Argument1 of the stack location). Layouts are the
// natural ones of a 64-bit build: the header is 24 bytes, an interrupt transfer 128 (0x80),
// a descriptor or vendor/class control request 136, a select-configuration with one pipe 88.
// Drivers set UrbHeader.Length to the size of the structure they fill; the bus refuses a
// Length shorter than that structure.
#pragma once

#include "usb100.h"
#include "wdm.h"

// ---------------------------------------------------------------------------------------------
// Status of a request block (UrbHeader.Status), apart from the NTSTATUS of the IRP.

typedef LONG USBD_STATUS;

// Tests only the sign bit, so USBD_STATUS_PENDING (0x40000000) passes too; USBD_PENDING tells the
// two apart.
#define USBD_SUCCESS(Status) (static_cast<USBD_STATUS>(Status) >= 0)
#define USBD_PENDING(Status) ((static_cast<ULONG>(Status) >> 30) == 1)
#define USBD_ERROR(Status) (static_cast<USBD_STATUS>(Status) < 0)
// The cast to ULONG comes before the shift so that zeros enter at the top: 0xC0000004 gives 3,
// where a signed shift would usually give -1. Only the top two bits count, so USBD_STATUS_CANCELED
// (0xC0010000) matches as well.
#define USBD_HALTED(Status) ((static_cast<ULONG>(Status) >> 30) == 3)

#define USBD_STATUS_SUCCESS (static_cast<USBD_STATUS>(0x00000000L))
#define USBD_STATUS_PENDING (static_cast<USBD_STATUS>(0x40000000L))
#define USBD_STATUS_ERROR (static_cast<USBD_STATUS>(0x80000000L))
#define USBD_STATUS_HALTED (static_cast<USBD_STATUS>(0xC0000000L))
// Errors seen on the wire (the endpoint is halted afterwards).
#define USBD_STATUS_CRC (static_cast<USBD_STATUS>(0xC0000001L))
#define USBD_STATUS_BTSTUFF (static_cast<USBD_STATUS>(0xC0000002L))
#define USBD_STATUS_DATA_TOGGLE_MISMATCH (static_cast<USBD_STATUS>(0xC0000003L))
#define USBD_STATUS_STALL_PID (static_cast<USBD_STATUS>(0xC0000004L))
#define USBD_STATUS_DEV_NOT_RESPONDING (static_cast<USBD_STATUS>(0xC0000005L))
#define USBD_STATUS_PID_CHECK_FAILURE (static_cast<USBD_STATUS>(0xC0000006L))
#define USBD_STATUS_UNEXPECTED_PID (static_cast<USBD_STATUS>(0xC0000007L))
#define USBD_STATUS_DATA_OVERRUN (static_cast<USBD_STATUS>(0xC0000008L))
#define USBD_STATUS_DATA_UNDERRUN (static_cast<USBD_STATUS>(0xC0000009L))
#define USBD_STATUS_BUFFER_OVERRUN (static_cast<USBD_STATUS>(0xC000000CL))
#define USBD_STATUS_BUFFER_UNDERRUN (static_cast<USBD_STATUS>(0xC000000DL))
#define USBD_STATUS_NOT_ACCESSED (static_cast<USBD_STATUS>(0xC000000FL))
#define USBD_STATUS_FIFO (static_cast<USBD_STATUS>(0xC0000010L))
#define USBD_STATUS_XACT_ERROR (static_cast<USBD_STATUS>(0xC0000011L))
#define USBD_STATUS_BABBLE_DETECTED (static_cast<USBD_STATUS>(0xC0000012L))
#define USBD_STATUS_DATA_BUFFER_ERROR (static_cast<USBD_STATUS>(0xC0000013L))
#define USBD_STATUS_ENDPOINT_HALTED (static_cast<USBD_STATUS>(0xC0000030L))
// Errors of the software stack.
#define USBD_STATUS_NO_MEMORY (static_cast<USBD_STATUS>(0x80000100L))
// The top two bits are 10 here, so USBD_ERROR matches and USBD_HALTED does not (0x80000200 >> 30
// is 2).
#define USBD_STATUS_INVALID_URB_FUNCTION (static_cast<USBD_STATUS>(0x80000200L))
#define USBD_STATUS_INVALID_PARAMETER (static_cast<USBD_STATUS>(0x80000300L))
#define USBD_STATUS_ERROR_BUSY (static_cast<USBD_STATUS>(0x80000400L))
#define USBD_STATUS_REQUEST_FAILED (static_cast<USBD_STATUS>(0x80000500L))
#define USBD_STATUS_INVALID_PIPE_HANDLE (static_cast<USBD_STATUS>(0x80000600L))
#define USBD_STATUS_NO_BANDWIDTH (static_cast<USBD_STATUS>(0x80000700L))
#define USBD_STATUS_INTERNAL_HC_ERROR (static_cast<USBD_STATUS>(0x80000800L))
// Reported when an IN transfer returns less than the buffer's size and USBD_SHORT_TRANSFER_OK was
// not set.
#define USBD_STATUS_ERROR_SHORT_TRANSFER (static_cast<USBD_STATUS>(0x80000900L))
#define USBD_STATUS_BAD_START_FRAME (static_cast<USBD_STATUS>(0xC0000A00L))
#define USBD_STATUS_NOT_SUPPORTED (static_cast<USBD_STATUS>(0xC0000E00L))
#define USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR (static_cast<USBD_STATUS>(0xC0000F00L))
#define USBD_STATUS_INSUFFICIENT_RESOURCES (static_cast<USBD_STATUS>(0xC0001000L))
#define USBD_STATUS_SET_CONFIG_FAILED (static_cast<USBD_STATUS>(0xC0002000L))
#define USBD_STATUS_BUFFER_TOO_SMALL (static_cast<USBD_STATUS>(0xC0003000L))
#define USBD_STATUS_INTERFACE_NOT_FOUND (static_cast<USBD_STATUS>(0xC0004000L))
#define USBD_STATUS_INAVLID_PIPE_FLAGS (static_cast<USBD_STATUS>(0xC0005000L))
#define USBD_STATUS_TIMEOUT (static_cast<USBD_STATUS>(0xC0006000L))
#define USBD_STATUS_DEVICE_GONE (static_cast<USBD_STATUS>(0xC0007000L))
#define USBD_STATUS_STATUS_NOT_MAPPED (static_cast<USBD_STATUS>(0xC0008000L))
#define USBD_STATUS_CANCELED (static_cast<USBD_STATUS>(0xC0010000L))

// ---------------------------------------------------------------------------------------------
// Request functions (UrbHeader.Function).

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
// Takes a _URB_PIPE_REQUEST; the transfers outstanding on the pipe complete as canceled.
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE 0x000C
#define URB_FUNCTION_SET_FEATURE_TO_DEVICE 0x000D
#define URB_FUNCTION_SET_FEATURE_TO_INTERFACE 0x000E
#define URB_FUNCTION_SET_FEATURE_TO_ENDPOINT 0x000F
#define URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE 0x0010
#define URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE 0x0011
#define URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT 0x0012
#define URB_FUNCTION_GET_STATUS_FROM_DEVICE 0x0013
#define URB_FUNCTION_GET_STATUS_FROM_INTERFACE 0x0014
#define URB_FUNCTION_GET_STATUS_FROM_ENDPOINT 0x0015
// The function code carries both the request's type and its recipient. The vendor and class
// functions share _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, which has no recipient field of its own.
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
// Clears the halt at the device's endpoint and resets the host's side of the pipe, which a stalled
// pipe needs before it moves data again. 0x0030 and 0x0031 do these two halves separately.
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT 0x0024
#define URB_FUNCTION_GET_CONFIGURATION 0x0026
#define URB_FUNCTION_GET_INTERFACE 0x0027
// A HID report descriptor is asked for this way, because the HID standard ties it to the interface
// and not to the device.
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE 0x0028
#define URB_FUNCTION_SYNC_RESET_PIPE 0x0030
#define URB_FUNCTION_SYNC_CLEAR_STALL 0x0031

// TransferFlags.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
// Masks bit 0, so IN with USBD_SHORT_TRANSFER_OK (3) gives 1. OUT is 0 and can only be recognized
// by comparing this result, not by testing a bit.
#define USBD_TRANSFER_DIRECTION(flags) ((flags) & USBD_TRANSFER_DIRECTION_IN)
#define USBD_SHORT_TRANSFER_OK 2
#define USBD_START_ISO_TRANSFER_ASAP 4
// Sends a control transfer to the default endpoint, so no PipeHandle is needed.
#define USBD_DEFAULT_PIPE_TRANSFER 8

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0x1000

// ---------------------------------------------------------------------------------------------
// Interfaces and pipes of a configuration.

typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// The order matters: the values 0 to 3 equal the transfer type in the low two bits of an endpoint
// descriptor's bmAttributes.
typedef enum _USBD_PIPE_TYPE {
  UsbdPipeTypeControl,
  UsbdPipeTypeIsochronous,
  UsbdPipeTypeBulk,
  UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

typedef struct _USBD_PIPE_INFORMATION {
  // Filled by the bus:
  USHORT MaximumPacketSize;
  // Bit 7 gives the direction: 0x81 is IN endpoint 1, 0x01 is OUT endpoint 1.
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  // Valid once the select request has succeeded; later transfer and pipe requests name the pipe by
  // it. Selecting another configuration makes it stale.
  USBD_PIPE_HANDLE PipeHandle;
  // Set by the driver before selecting:
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

// Variable in size: the pipes follow the 24-byte fixed part, so Length is 48 for one pipe and 72
// for two. In a request with several interfaces, Length is also the step from one to the next.
typedef struct _USBD_INTERFACE_INFORMATION {
  USHORT Length;  // of this structure with all its pipes
  // Set by the driver:
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  // Filled by the bus:
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  // Declared with one element but holds NumberOfPipes of them, so the memory behind it must be
  // allocated for the full count.
  USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

static_assert(sizeof(USBD_PIPE_INFORMATION) == 24, "pipe information layout (64-bit)");
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24, "interface information layout (64-bit)");
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48, "interface information layout (64-bit)");

// ---------------------------------------------------------------------------------------------
// The request blocks.

struct _URB;

// Shared start of each request block, which lets the bus read Length and Function before it knows
// which structure follows. The fields take 20 bytes and pad to 24 for the pointer's alignment.
struct _URB_HEADER {
  USHORT Length;
  // A zeroed block already reads as URB_FUNCTION_SELECT_CONFIGURATION (0), so other requests must
  // set this explicitly.
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;  // the bus's; drivers leave it alone
  ULONG UsbdFlags;
};

// Scratch space of the host controller driver inside transfer requests.
struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

// Changes the alternate setting of one interface within the active configuration, so
// ConfigurationHandle must be the one returned by the earlier select-configuration request.
struct _URB_SELECT_INTERFACE {
  struct _URB_HEADER Hdr;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;
};

// Grows at its end with further interfaces and pipes: 88 bytes with one pipe, 112 with two.
// Hdr.Length must cover that whole size, not just sizeof.
struct _URB_SELECT_CONFIGURATION {
  struct _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure the device
  // Written by the bus on success; the driver keeps it for later select-interface requests.
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;  // the first of bNumInterfaces, back to back
};

// Carries no data, only the pipe to act on; it serves the abort and reset functions.
struct _URB_PIPE_REQUEST {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

struct _URB_CONTROL_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  // The raw 8 bytes of the USB setup stage: bmRequestType, bRequest, then wValue, wIndex and
  // wLength, each low byte first.
  UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  // Must be set again before a block is reused: if a 64-byte buffer received 8 bytes, sending the
  // block unchanged would offer only 8.
  ULONG TransferBufferLength;  // in: the buffer's size; out: the bytes transferred
  PVOID TransferBuffer;
  // Alternative to TransferBuffer: a driver describes the data by one of the two and leaves the
  // other null.
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
};

// The last 8 bytes, from offset 128, line up with the USB setup packet; the bus supplies the parts
// that are marked reserved.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;  // in: the buffer's size; out: the bytes returned
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  USHORT Reserved1;
  // Index comes before DescriptorType because together they form the little-endian wValue: string
  // descriptor (type 3) number 2 is stored as 02 03, that is 0x0302.
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

// Direction comes from TransferFlags, while type and recipient come from Hdr.Function. Request,
// Value and Index sit at offsets 129, 130 and 132, the places of bRequest, wValue and wIndex in a
// setup packet.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

// Has no data stage, so the places that hold length and buffer in the other control requests are
// reserved here. FeatureSelector takes the place of wValue at offset 130.
struct _URB_CONTROL_FEATURE_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved2;
  ULONG Reserved3;
  PVOID Reserved4;
  PMDL Reserved5;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  USHORT Reserved0;
  USHORT FeatureSelector;
  USHORT Index;
  USHORT Reserved1;
};

// A USB status reply is two bytes, so the buffer needs room for a USHORT. Index names the
// interface or endpoint and is 0 for the device.
struct _URB_CONTROL_GET_STATUS_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  UCHAR Reserved1[4];
  USHORT Index;
  USHORT Reserved2;
};

// As large as its biggest members, 136 bytes. A select-configuration request for one interface
// fits inside it with up to three pipes (88 + 2 * 24 = 136); beyond that it needs a larger
// allocation.
typedef struct _URB {
  union {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_INTERFACE UrbSelectInterface;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_CONTROL_TRANSFER UrbControlTransfer;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    struct _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    struct _URB_CONTROL_GET_STATUS_REQUEST UrbControlGetStatusRequest;
  };
} URB, *PURB;

// These checks stop the build when a field change or another pointer size moves a layout that
// drivers and the bus must agree on.
static_assert(sizeof(_URB_HEADER) == 24, "URB header layout (64-bit)");
static_assert(sizeof(_URB_HCD_AREA) == 64, "URB controller area layout (64-bit)");
static_assert(sizeof(_URB_SELECT_CONFIGURATION) == 88, "select configuration layout (64-bit)");
static_assert(sizeof(_URB_SELECT_INTERFACE) == 80, "select interface layout (64-bit)");
static_assert(sizeof(_URB_PIPE_REQUEST) == 40, "pipe request layout (64-bit)");
static_assert(sizeof(_URB_CONTROL_TRANSFER) == 136, "control transfer layout (64-bit)");
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 0x80, "interrupt transfer layout (64-bit)");
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "descriptor request layout (64-bit)");
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136, "vendor request layout (64-bit)");
static_assert(sizeof(URB) == 136, "URB union layout (64-bit)");

// Sizes for building a select-configuration request by hand.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                   \
  (static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +                     \
                       (sizeof(USBD_PIPE_INFORMATION) * ((numEndpoints) > 0 ? (numEndpoints) - 1 : 0))))
// The base structure already holds one interface with one pipe, so only the extras are added: two
// interfaces with one and two pipes need 88 + 48 + 24 = 160 bytes. The comparisons keep unsigned
// counts from wrapping below zero. Arguments are evaluated more than once, so they must have no
// side effects.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                           \
  (static_cast<USHORT>(sizeof(struct _URB_SELECT_CONFIGURATION) +                                   \
                       (((totalInterfaces) > 0 ? (totalInterfaces) - 1 : 0) *                       \
                        sizeof(USBD_INTERFACE_INFORMATION)) +                                       \
                       (((totalPipes) > (totalInterfaces) ? (totalPipes) - (totalInterfaces) : 0) * \
                        sizeof(USBD_PIPE_INFORMATION))))
