// The progress dialog of the block transfers: one step per index in order, the progress bar on
// the current index, the first failure ending it with IDCANCEL, and no way for the user to close it.
#include <vector>

#include "tests/touchcore/TouchMachine.h"
#include "touchcore/ParamDialogs.h"

namespace {

struct CStepLog {
  std::vector<INT> indexes;
  std::vector<int> positions;
  INT failAt = -1;
  bool closeAtSecond = false;
};

BOOL WINAPI Step(LPVOID pContext, INT nIndex) {
  auto* log = static_cast<CStepLog*>(pContext);
  log->indexes.push_back(nIndex);
  HWND dialog = FindWindowA(nullptr, "Read/Write Parameters");
  log->positions.push_back(static_cast<int>(SendDlgItemMessageA(dialog, IDC_PARAM_PROGRESS, PBM_GETPOS, 0, 0)));
  if (log->closeAtSecond && log->indexes.size() == 2) PostMessageA(dialog, WM_CLOSE, 0, 0);  // ignored
  return nIndex != log->failAt;
}

TEST(ParamProgressDialog, StepsInOrderUntilTheLastOrTheFirstFailure) {
  struct Case {
    INT first, last, failAt;
    bool withStep;
    INT_PTR result;
    std::vector<INT> steps;
  } cases[] = {
      {5, 8, -1, true, IDOK, {5, 6, 7, 8}},
      {5, 8, 6, true, IDCANCEL, {5, 6}},
      {3, 3, -1, true, IDOK, {3}},
      {0, 2, -1, false, IDCANCEL, {}},
  };
  for (const Case& c : cases) {
    CStepLog log;
    log.failAt = c.failAt;
    log.closeAtSecond = true;
    CParamProgressDlg dialog;
    dialog.m_nFirst = c.first;
    dialog.m_nLast = c.last;
    dialog.m_pfnStep = c.withStep ? Step : nullptr;
    dialog.m_pContext = &log;
    EXPECT_EQ(dialog.DoModal(), c.result) << c.first << ".." << c.last;
    EXPECT_EQ(log.indexes, c.steps);
    std::vector<int> positions(c.steps.begin(), c.steps.end());
    EXPECT_EQ(log.positions, positions);  // the bar shows each index before its step
  }
}

}  // namespace
