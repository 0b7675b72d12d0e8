// Where the emulated kernel's loader finds the driver's entry point by its service name (the
// part a real loader does with the image's entry point).
#include <wdm.h>

#include "platform/kernel/Kernel.h"

extern "C" NTSTATUS RavlinDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

static platform::kernel::CDriverRegistration g_RavlinRegistration("ravlin", RavlinDriverEntry);
