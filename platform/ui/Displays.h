// The display monitors of the machine. The machine's boot registers them from its description;
// until then (or when it registers none) there is one 1920x1080 primary display.
#pragma once

#include <string>
#include <vector>

#include "win32/winuser.h"

namespace platform::ui {

// One display: an adapter with one monitor.
struct CDisplayConfig {
  // Desktop rectangle as currently set: a display rotated by 90 or 270 degrees has its width and
  // height already swapped here.
  int m_x = 0;
  int m_y = 0;
  int m_width = 1920;
  int m_height = 1080;
  // Work area (the monitor minus task bars); empty means the whole monitor.
  RECT m_workArea = {0, 0, 0, 0};
  bool m_primary = false;
  DWORD m_orientation = DMDO_DEFAULT;  // DMDO_DEFAULT, DMDO_90, DMDO_180, DMDO_270
  DWORD m_bitsPerPel = 32;
  DWORD m_frequency = 60;
  // Adapter: "\\.\DISPLAYn" (empty: numbered by position in the list), its description,
  // hardware id and registry key.
  std::string m_deviceName;
  std::string m_adapterString = "Emulated Display Adapter";
  std::string m_adapterId = "PCI\\VEN_1AF4&DEV_1050";
  std::string m_adapterKey;
  // Monitor of the adapter: its description, hardware id and the registry key of its driver
  // ("\Registry\Machine\System\CurrentControlSet\Control\Class\{...}\nnnn"); empty ids and keys
  // are made up from the position in the list.
  std::string m_monitorString = "Generic PnP Monitor";
  std::string m_monitorId;
  std::string m_monitorKey;
  // A mirroring adapter shows no monitor; a detached one has no current settings.
  bool m_mirroring = false;
  bool m_attached = true;
};

// Replaces the displays (an empty list restores the default). When none is marked primary the
// first attached one is. Monitor handles of the previous set become invalid.
void SetDisplays(std::vector<CDisplayConfig> displays);
// The displays as they are used, with names, ids and keys filled in.
std::vector<CDisplayConfig> GetDisplays();

// Overrides (or with `clear`, stops overriding) what GetSystemMetrics answers for an index.
void SetSystemMetricOverride(int index, int value, bool clear = false);

// One change made through SystemParametersInfo (or SetDoubleClickTime), in order.
struct CSettingChange {
  UINT m_action = 0;
  UINT m_value = 0;
  UINT m_flags = 0;  // SPIF_*
};
std::vector<CSettingChange> SettingChanges();
// Back to the default settings, with the change list emptied and the knob below off (tests).
void ResetSystemParameters();
// Failure knob: while set, every SystemParametersInfo that changes a setting fails.
void FailSystemParameterChanges(bool fail);

}  // namespace platform::ui
