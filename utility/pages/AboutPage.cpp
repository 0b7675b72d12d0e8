/*
 * Fills the About page's notice and version texts once at initialisation; the paint handler draws
 * nothing itself, and its CPaintDC merely validates the window so that paint messages stop.
 */
#include "utility/pages/AboutPage.h"

#include "utility/pages/PageResources.h"

IMPLEMENT_DYNCREATE(CHIDAboutPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CHIDAboutPage, CPropertyPage)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CHIDAboutPage::CHIDAboutPage() : CPropertyPage(IDD_ABOUT_PAGE) { RegisterPageResources(); }

CHIDAboutPage::~CHIDAboutPage() = default;

BOOL CHIDAboutPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  SetDlgItemText(IDC_ABOUT_NOTICE, PAGE_NOTICE_TEXT);
  SetDlgItemText(IDC_ABOUT_VERSION, UTILITY_VERSION_TEXT);
  return TRUE;
}

// The controls draw everything the page shows.
void CHIDAboutPage::OnPaint() { CPaintDC dc(this); }
