// The framework's extensions: everything of <afxwin.h> and the dialogs of <afxdlgs.h>.
#pragma once

#include <afxdlgs.h>
#include <afxwin.h>
