// A walk over the present device interfaces of one interface class.
#pragma once

#include <setupapi.h>
#include <windows.h>

#include <vector>

// {745A17A0-74D3-11D0-B6FE-00A0C90F57DA}: the port interface class, which the serial touch
// devices register too.
inline const GUID kPortInterfaceGuid = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

// Calls f(path, hSet, &info) for each present interface of the class whose details can be read.
template <typename F>
void ForEachDeviceInterface(const GUID& guid, F f) {
  HDEVINFO hSet = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (hSet == INVALID_HANDLE_VALUE) return;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(hSet, nullptr, &guid, i, &itf); ++i) {
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(hSet, &itf, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<BYTE> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiGetDeviceInterfaceDetailA(hSet, &itf, detail, needed, nullptr, &info)) continue;
    f(static_cast<LPCSTR>(detail->DevicePath), hSet, &info);
  }
  ::SetupDiDestroyDeviceInfoList(hSet);
}
