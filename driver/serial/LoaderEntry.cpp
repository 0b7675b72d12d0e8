// Where the emulated kernel's loader finds the driver's entry point by its service name.
#include <wdm.h>

#include "platform/kernel/Kernel.h"

extern "C" NTSTATUS DromekDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

static platform::kernel::CDriverRegistration g_DromekRegistration("dromek", DromekDriverEntry);
