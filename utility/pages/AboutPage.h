// The main sheet's "About" page: a fixed notice and the utility's version.
#pragma once

#include <afxdlgs.h>
#include <afxwin.h>

#define UTILITY_VERSION_TEXT "Version 2.13.68.18208"

class CHIDAboutPage : public CPropertyPage {
  DECLARE_DYNCREATE(CHIDAboutPage)

 public:
  CHIDAboutPage();
  ~CHIDAboutPage() override;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()
};
