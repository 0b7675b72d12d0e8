// The seam through which CString::LoadString reaches the running module's string table. The
// window system installs a loader once it has resources; until then LoadString finds nothing.
#pragma once

#include <windows.h>

#include <string>

namespace platform::afx {

// Stores the string of id nID in text and returns true, or returns false when there is none.
using StringLoader = bool (*)(UINT nID, std::string& text);

// Installs (or, with nullptr, removes) the loader. Thread-safe.
void SetStringLoader(StringLoader loader);

}  // namespace platform::afx
