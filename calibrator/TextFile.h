// Text files of the machine (INI files, the profile) opened by their Win32 path, relative ones in
// the current directory, as a stream the INI reader takes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace sorvane {

// The file's contents as a stream positioned at its start; nullptr when it does not open.
std::FILE* OpenTextFile(LPCSTR pszPath);
// The whole file; false when it does not open.
bool ReadTextFile(LPCSTR pszPath, std::string* pText);

}  // namespace sorvane
