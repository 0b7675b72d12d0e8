// Resource ids of the utility program: the General page, the search dialog, icons and texts.
#pragma once

#include <afx.h>
#include <windows.h>

#define IDD_GENERAL 129
#define IDD_SEARCH 180

#define IDC_DEVICE_LIST 1000
#define IDC_4POINTS_CAL 1001
#define IDC_25POINTS_LINZ 1002
#define IDC_CLEAR 1003
#define IDC_DRAW_TEST 1004
#define IDC_ADVANCED 1030
#define IDC_9POINTS_LINZ 1070
#define IDC_RESET_USB 1098
#define IDC_SEARCH_ANIMATE 1174
#define IDC_SEARCH_TEXT 1175
#define IDC_RS232_GROUP 1176
#define IDC_ADD 1177
#define IDC_REMOVE 1178
#define IDC_LIST_HEADING 1179

#define IDI_USB 130
#define IDI_SERIAL_HID 136
#define IDI_PS2 177
#define IDI_RS232 181

#define IDS_ADVANCED 113
#define IDS_CAL_AGAIN 122
#define IDS_FOUND_ON 124
#define IDS_ADD_QUESTION 125
#define IDS_NO_MORE 126
#define IDS_REMOVE_QUESTION 127
#define IDS_ADD_CAPTION 128
#define IDS_REMOVE_CAPTION 129

// A string resource of the program, or the fallback when it has none (or it is empty).
CString LoadText(UINT id, LPCSTR pszFallback);

// Registers the program's dialogs and strings with its module (once).
void RegisterAppResources();
