#include "utility/pages/PageSnapshot.h"

BOOL SavePageSnapshot(CPropertySheet*, CPropertyPage*, LPCSTR) { return FALSE; }
