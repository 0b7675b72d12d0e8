#include "calibrator/TextFile.h"

#include "utility/ini/IniFile.h"

namespace sorvane {

bool ReadTextFile(LPCSTR pszPath, std::string* pText) { return ReadMachineTextFile(pszPath, pText); }

std::FILE* OpenTextFile(LPCSTR pszPath) { return OpenMachineTextFile(pszPath); }

}  // namespace sorvane
