// The monitor mapping of the touch windows: each window opens on the display monitor that
// Windows' pen and touch settings (the Digimon key) assign to its controller.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include <string>

namespace touchwnd {

// One usable display adapter with its first monitor.
class CMonitorRecord {
 public:
  virtual ~CMonitorRecord() = default;
  RECT m_rcMonitor{};
  RECT m_rcWork{};
  DWORD m_dwFlags = 0;
  CString m_strDevice;
  DWORD m_dwStateFlags = 0;
  INT m_nIndex = 0;
  CString m_strDescription;
  char m_DisplayKey[64] = {};
  DWORD m_dwOrientation = 0;
};

// One value of the pen and touch settings' Digimon key.
class CDigimonEntry {
 public:
  virtual ~CDigimonEntry() = default;
  char m_szName[128] = {};
  char m_szData[128] = {};
};

// Appends one record per usable display adapter (mirroring drivers and adapters without current
// settings are skipped); *pCount counts them from 0, each record's index is 1-based.
void EnumDisplayRecords(CPtrArray& monitors, INT* pCount);
// Appends one entry per readable value of the open Digimon key.
void ReadDigimonEntries(HKEY hKey, CPtrArray& entries);
// Reads the Digimon key into `entries` and returns the first monitor mapped to the controller of
// device path `path`, or nullptr.
CMonitorRecord* FindMappedMonitor(const CPtrArray& monitors, CPtrArray& entries, const std::string& path);
// Deletes the records of both lists and empties them.
void DeleteRecords(CPtrArray& monitors, CPtrArray& entries);

}  // namespace touchwnd
