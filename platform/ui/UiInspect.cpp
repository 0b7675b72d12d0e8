#include "platform/ui/UiInspect.h"

#include "platform/ui/UiState.h"

namespace platform::ui {

std::vector<HWND> ListTopLevelWindows() {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  return state.m_topLevel;
}

std::vector<HWND> ListChildWindows(HWND parent) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(parent);
  return window ? window->m_children : std::vector<HWND>{};
}

bool DescribeWindow(HWND hwnd, CWindowInfo* info) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window || !info) return false;
  info->m_hwnd = hwnd;
  info->m_className = window->m_class->m_name;
  info->m_title = window->m_title;
  info->m_threadId = window->m_threadId;
  info->m_style = window->m_style;
  info->m_exStyle = window->m_exStyle;
  info->m_parent = window->m_parent;
  info->m_owner = window->m_owner;
  info->m_messageOnly = window->m_messageOnly;
  return true;
}

}  // namespace platform::ui
