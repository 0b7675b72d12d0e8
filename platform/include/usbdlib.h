// Helpers of the USB stack for function drivers: building request blocks, walking a
// configuration descriptor, and making a select-configuration request for chosen interfaces.
#pragma once

#include "usb.h"

// One interface to select: the driver fills InterfaceDescriptor (found with
// USBD_ParseConfigurationDescriptorEx); USBD_CreateConfigurationRequestEx sets Interface to its
// place in the request. The list ends with an entry whose InterfaceDescriptor is null.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// The next descriptor of `DescriptorType` (-1: any) at or after `StartPosition` inside the
// `TotalLength` bytes at `DescriptorBuffer`; null when there is none or a descriptor is malformed
// (a bLength of 0 or one running past the end).
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType);

// The next interface descriptor at or after `StartPosition` that matches every criterion that
// is not -1.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol);

// The older form: number and alternate setting only, from the start of the configuration.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                            UCHAR InterfaceNumber, UCHAR AlternateSetting);

// A select-configuration request for the interfaces of the list, allocated from non-paged pool
// (the caller frees it with ExFreePool). Each entry's Interface points at its information inside
// the request, with InterfaceNumber, AlternateSetting, NumberOfPipes, Length and every pipe's
// MaximumTransferSize set. Null when the pool is exhausted.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

// The version of the USB stack interface (0x600) and of the bus (0x200).
typedef struct _USBD_VERSION_INFORMATION {
  ULONG USBDI_Version;
  ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;
VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation);

// ---------------------------------------------------------------------------------------------
// Building request blocks (each sets the header's Length and Function).

#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, transferBuffer, \
                                     transferBufferMDL, transferBufferLength, link)                           \
  do {                                                                                                        \
    (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                                      \
    (urb)->UrbHeader.Length = (length);                                                                       \
    (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);                         \
    (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                               \
    (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                                     \
    (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                                     \
    (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                                             \
    (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                                             \
    (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                                      \
  } while (0)

#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor) \
  do {                                                                         \
    (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;             \
    (urb)->UrbHeader.Length = (length);                                        \
    (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor); \
  } while (0)

#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer, transferBufferMDL, \
                                               transferBufferLength, transferFlags, link)                 \
  do {                                                                                                    \
    (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                                  \
    (urb)->UrbHeader.Length = (length);                                                                   \
    (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                                          \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);                      \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                            \
    (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                                  \
    (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                                    \
    (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                                   \
  } while (0)

#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value, index, transferBuffer, \
                              transferBufferMDL, transferBufferLength, link)                                      \
  do {                                                                                                           \
    (urb)->UrbHeader.Function = (cmd);                                                                           \
    (urb)->UrbHeader.Length = (length);                                                                          \
    (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);                           \
    (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);                                 \
    (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                                       \
    (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);                                \
    (urb)->UrbControlVendorClassRequest.Request = (request);                                                     \
    (urb)->UrbControlVendorClassRequest.Value = (value);                                                         \
    (urb)->UrbControlVendorClassRequest.Index = (index);                                                         \
    (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                                         \
    (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                                        \
  } while (0)

#define UsbBuildFeatureRequest(urb, op, featureSelector, index, link)     \
  do {                                                                    \
    (urb)->UrbHeader.Function = (op);                                     \
    (urb)->UrbHeader.Length = sizeof(struct _URB_CONTROL_FEATURE_REQUEST); \
    (urb)->UrbControlFeatureRequest.FeatureSelector = (featureSelector);  \
    (urb)->UrbControlFeatureRequest.Index = (index);                      \
    (urb)->UrbControlFeatureRequest.UrbLink = (link);                     \
  } while (0)
