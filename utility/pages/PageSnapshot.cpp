/*
 * Captures the sheet after switching pages only when needed and forcing an immediate repaint, so
 * the capture does not run ahead of pending paint messages.
 */
#include "utility/pages/PageSnapshot.h"

#include "platform/ui/UiInspect.h"

BOOL SavePageSnapshot(CPropertySheet* pSheet, CPropertyPage* pPage, LPCSTR pszPath) {
  if (!pSheet || !pSheet->GetSafeHwnd() || !pPage || !pszPath) return FALSE;
  if (pSheet->GetActivePage() != pPage && !pSheet->SetActivePage(pPage)) return FALSE;
  pSheet->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE | RDW_ALLCHILDREN);
  return platform::ui::SaveWindowPng(pSheet->GetSafeHwnd(), pszPath) ? TRUE : FALSE;
}
