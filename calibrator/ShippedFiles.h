// The files that are shipped beside the program and installed with it in the program folder.
#pragma once

namespace sorvane {

// The English language file, touch_e.ini.
const char* ShippedEnglishLanguageFile();

}  // namespace sorvane
