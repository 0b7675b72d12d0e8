// Property sheets and pages: a sheet is a dialog with a tab control, OK, Cancel and Apply; each
// page is a child dialog built from its template the first time it is shown. Pages learn of
// activation, apply and cancel through PSN_* notifications, which CPropertyPage turns into
// OnSetActive, OnKillActive, OnApply, OnReset and OnQueryCancel.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

class CPropertySheet;

#define PSH_NOAPPLYNOW 0x00000080
#define PSH_HASHELP 0x00000200

// The part of the platform's sheet header the programs adjust before DoModal.
struct AFX_PROPSHEETHEADER {
  DWORD dwSize = sizeof(AFX_PROPSHEETHEADER);
  DWORD dwFlags = 0;
  UINT nStartPage = 0;
};

class CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)
 public:
  explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
  explicit CPropertyPage(LPCTSTR lpszTemplateName, UINT nIDCaption = 0);
  void Construct(UINT nIDTemplate, UINT nIDCaption = 0);

  // Marks the page changed (the sheet's Apply button comes on) or unchanged.
  void SetModified(BOOL bChanged = TRUE);
  BOOL IsModified() const { return m_bModified ? TRUE : FALSE; }
  CString GetCaption() const;

  virtual BOOL OnSetActive();
  virtual BOOL OnKillActive();
  // Apply or OK: calls OnOK; FALSE keeps the sheet open on this page.
  virtual BOOL OnApply();
  // Cancel: calls OnCancel.
  virtual void OnReset();
  virtual BOOL OnQueryCancel();
  void OnOK() override;
  void OnCancel() override;

  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  // The sheet handles the dialog keys for its pages.
  BOOL PreTranslateMessage(MSG* pMsg) override;

 protected:
  CPropertyPage();

 private:
  friend class CPropertySheet;
  CString m_strCaption;
  UINT m_nIDCaption = 0;
  bool m_bModified = false;
  bool m_bFirstSetActive = true;
};

class CPropertySheet : public CWnd {
  DECLARE_DYNAMIC(CPropertySheet)
 public:
  CPropertySheet();
  explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  explicit CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  ~CPropertySheet() override;
  void Construct(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);

  AFX_PROPSHEETHEADER m_psh;

  void AddPage(CPropertyPage* pPage);
  void RemovePage(CPropertyPage* pPage);
  void RemovePage(int nPage);
  int GetPageCount() const;
  CPropertyPage* GetPage(int nPage) const;
  int GetPageIndex(CPropertyPage* pPage) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int nPage);
  BOOL SetActivePage(CPropertyPage* pPage);
  void SetTitle(LPCTSTR lpszText, UINT nStyle = 0);
  CTabCtrl* GetTabControl() const;

  // Modal: returns IDOK or IDCANCEL (or what EndDialog gave), -1 when it could not be created.
  virtual INT_PTR DoModal();
  // Modeless: the sheet is shown at once; EndDialog destroys it.
  virtual BOOL Create(CWnd* pParentWnd = nullptr, DWORD dwStyle = static_cast<DWORD>(-1), DWORD dwExStyle = 0);
  void EndDialog(int nEndID);
  // PSBTN_OK, PSBTN_CANCEL, PSBTN_APPLYNOW as if the user pressed it.
  BOOL PressButton(int nButton);

  virtual BOOL OnInitDialog();
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 protected:
  afx_msg LRESULT OnSetCurSel(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPressButton(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPageChanged(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPageUnchanged(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnGetCurrentPageHwnd(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnGetTabControl(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnSetTitleMessage(WPARAM wParam, LPARAM lParam);
  afx_msg void OnClose();
  DECLARE_MESSAGE_MAP()

 private:
  bool BuildWindow(HWND hWndParent, bool visible);
  bool ShowPage(int nPage, bool askActivePage);
  bool CreatePage(CPropertyPage* pPage);
  LRESULT NotifyPage(CPropertyPage* pPage, UINT code, LPARAM lParam = 0);
  bool Apply(bool bOK);
  bool Cancel();
  void Finish(int nResult);
  void UpdateApplyButton();

  CString m_strCaption;
  CWnd* m_pParentWnd = nullptr;
  CPtrArray m_pages;
  int m_nActive = -1;
  bool m_bModeless = false;
  bool m_bModal = false;
  mutable CTabCtrl m_tab;
};
