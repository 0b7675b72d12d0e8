// Saves what a page of a sheet shows as a PNG file: the page is made the sheet's active page
// and painted first, and the whole sheet (tabs, page and buttons) is saved.
#pragma once

#include <afxdlgs.h>

BOOL SavePageSnapshot(CPropertySheet* pSheet, CPropertyPage* pPage, LPCSTR pszPath);
