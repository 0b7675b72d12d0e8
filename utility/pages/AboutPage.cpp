#include "utility/pages/AboutPage.h"

#include "utility/pages/PageResources.h"

IMPLEMENT_DYNCREATE(CHIDAboutPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CHIDAboutPage, CPropertyPage)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CHIDAboutPage::CHIDAboutPage() : CPropertyPage(IDD_ABOUT_PAGE) { RegisterPageResources(); }
CHIDAboutPage::~CHIDAboutPage() = default;
BOOL CHIDAboutPage::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
void CHIDAboutPage::OnPaint() { CPaintDC dc(this); }
