// Resource ids of the utility's dialogs and strings used by its core.
#pragma once

#include <windows.h>

#define IDD_LINZ_PAGE 179
#define IDC_LINZ_TITLE 1170
#define IDC_LINZ_CURVE 1171
#define IDC_LINZ_9POINTS 1172
#define IDC_LINZ_25POINTS 1173
#define IDC_LINZ_CLEAR 1174

#define IDS_CLEAR_OKAY 114
#define IDS_CLEAR_FAILED 115
#define IDS_COMPLETE_CAL 116
#define IDS_TOUCH_PROMPT 117
#define IDS_DRAW_CLEAR 119
#define IDS_DRAW_EXIT 120
#define IDS_LINZ_AGAIN 123
#define IDS_LINZ_NOT_CORRECT 130

HINSTANCE UtilityModule();
// Registers the dialogs and strings with the utility's module (once).
void RegisterUtilityResources();
