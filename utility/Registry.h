// The utility's registry values: its install folder, the serial service's defaults, and the
// DWORD values of the two touch drivers' service keys.
#pragma once

#include <windows.h>

#define INSTALL_PATH_SIZE 512

// HKLM\SOFTWARE\HIDTirokaTouch InstallPath into a 512-byte buffer; 1 when read and terminated.
int GetInstallPath(LPSTR pszBuffer);
// An int of HIDTouch.ini in the install folder (else the current directory).
void GetInstallIniInt(LPCSTR pszSection, LPCSTR pszKey, int* pOut, int nDefault);
// A DWORD of HKLM\SYSTEM\CurrentControlSet\Services\Kelvar\DeviceDefault.
int ReadKelvarDefaultValue(LPCSTR pszValue, DWORD* pOut);
// DWORD values of the drivers' service keys; the setters only overwrite an existing value.
int GetRavlinServicesValue(LPCSTR pszValue, DWORD* pOut);
int SetRavlinServicesValue(LPCSTR pszValue, DWORD dwValue);
int GetDromekServicesValue(LPCSTR pszValue, DWORD* pOut);
int SetDromekServicesValue(LPCSTR pszValue, DWORD dwValue);
// HKLM\SOFTWARE\HIDTirokaTouch ShowAdvance, 0 when missing.
DWORD ReadShowAdvance();
// Deletes the controller's value under HKLM\SYSTEM\CurrentControlSet\Control\TabletPC\LinearityData.
int DeleteLinearityData(LPCSTR pszName);
