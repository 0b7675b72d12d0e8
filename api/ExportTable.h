// The library's export table: every export with its ordinal, name and argument count, in one
// place. The module "Quillon.dll" is registered with the machine from it; GetProcAddress finds
// an export by ordinal or by name.
#pragma once

#include <windows.h>

#include <cstddef>

struct QUILLON_EXPORT {
  WORD wOrdinal;
  const char* pszName;
  BYTE byArgs;
  FARPROC pfn;
};

constexpr size_t QUILLON_EXPORT_COUNT = 174;
constexpr WORD QUILLON_LAST_ORDINAL = 177;
extern const QUILLON_EXPORT g_QuillonExports[QUILLON_EXPORT_COUNT];

// The library's load-time and unload-time initialisation (its application object), and what each
// process that loads it gets and gives back (its windows, its registrations).
BOOL QuillonAttach();
void QuillonDetach();
void QuillonProcessAttach();
void QuillonProcessDetach();
