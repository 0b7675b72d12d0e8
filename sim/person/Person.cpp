#include "sim/person/Person.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/ui/Input.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"

namespace sim {
namespace {

// The classes of the system's full-screen touch windows.
bool IsTouchWindow(const std::string& cls) {
  return cls == "HidTouchCalibrate" || cls == "HidTouchLinearization" || cls == "HidTouch9PtsLinearization";
}

// A controller reports about 200 times a second while touched.
constexpr DWORD kReportIntervalMs = 5;
// A person holds a completed target a little longer than its beep.
constexpr DWORD kHoldAfterBeepMs = 250;
constexpr DWORD kPauseBetweenTouchesMs = 400;
constexpr int kReleaseReports = 3;
// A window that has not answered for this long looks frozen: the person waits instead of touching.
constexpr UINT kResponsiveMs = 50;

// Whether the window's thread is handling messages (it draws and reacts to the touch).
bool Responsive(HWND hwnd) {
  DWORD_PTR result = 0;
  return ::SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_BLOCK, kResponsiveMs, &result) != 0;
}

}  // namespace

CSimulatedPerson::CSimulatedPerson(std::function<bool(uint16_t, uint16_t, bool)> touch, std::function<void()> unplug,
                                   const CPanelDistortion& panel, const RECT& display)
    : m_touch(std::move(touch)),
      m_unplug(std::move(unplug)),
      m_panel(panel, display.right - display.left, display.bottom - display.top),
      m_display(display) {}

CSimulatedPerson::~CSimulatedPerson() { Stop(); }

void CSimulatedPerson::Behave(EBehaviour behaviour, int afterTargets) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_behaviour = behaviour;
  m_unplugAfter = afterTargets;
}

void CSimulatedPerson::Start() {
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
}

void CSimulatedPerson::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

std::vector<CSimulatedPerson::CTap> CSimulatedPerson::Taps() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_taps;
}

std::vector<std::string> CSimulatedPerson::Snapshots() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_snapshots;
}

bool CSimulatedPerson::FindTarget(HWND hwnd, POINT* client) {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  if (!platform::ui::WindowPixels(hwnd, &width, &height, &pixels)) return false;
  int64_t sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 0x70 && g < 0x40 && b < 0x40) {  // the red of an idle target
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  if (count < 16) return false;
  client->x = static_cast<LONG>(sumX / count);
  client->y = static_cast<LONG>(sumY / count);
  return true;
}

void CSimulatedPerson::TapAt(HWND hwnd, POINT client) {
  RECT rc;
  ::GetWindowRect(hwnd, &rc);
  const POINT screen{rc.left + client.x, rc.top + client.y};
  const double sx = screen.x - m_display.left;
  const double sy = screen.y - m_display.top;
  const auto exact = m_panel.ReadExact(sx, sy);
  const size_t beeps = platform::ui::Beeps().size();
  // Hold until the window beeps that the target is complete (at most 10 s), then a little longer.
  CPanelModel::CReading last{};
  bool abandoned = false;
  for (int i = 0; i < 2000 && !m_stop && platform::ui::Beeps().size() == beeps; ++i) {
    // A window that stopped answering (it is busy closing) gets no more touches.
    if (i % 20 == 19 && !Responsive(hwnd)) {
      abandoned = true;
      break;
    }
    last = m_panel.Read(sx, sy);
    if (!m_touch(last.x, last.y, true)) return;
    ::Sleep(kReportIntervalMs);
  }
  ::Sleep(kHoldAfterBeepMs);
  // The release is reported a few times, so that a busy window does not miss it.
  for (int i = 0; i < kReleaseReports; ++i) {
    m_touch(last.x, last.y, false);
    ::Sleep(kReportIntervalMs * 4);
  }
  if (!abandoned) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_taps.push_back({screen, exact.x, exact.y});
  }
  ::Sleep(kPauseBetweenTouchesMs);
}

void CSimulatedPerson::Run() {
  while (!m_stop) {
    // A visible touch window on this person's display.
    HWND hwnd = nullptr;
    for (HWND candidate : platform::ui::ListTopLevelWindows()) {
      platform::ui::CWindowInfo info;
      if (!platform::ui::DescribeWindow(candidate, &info) || !IsTouchWindow(info.m_className)) continue;
      if (!::IsWindowVisible(candidate)) continue;
      RECT rc, overlap;
      ::GetWindowRect(candidate, &rc);
      if (!::IntersectRect(&overlap, &rc, &m_display)) continue;
      hwnd = candidate;
      break;
    }
    POINT target;
    if (!hwnd || !FindTarget(hwnd, &target) || !Responsive(hwnd)) {
      ::Sleep(20);
      continue;
    }
    EBehaviour behaviour;
    int unplugAfter;
    std::string folder;
    bool firstLook;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      behaviour = m_behaviour;
      unplugAfter = m_unplugAfter;
      folder = m_snapshotFolder;
      firstLook = std::find(m_seen.begin(), m_seen.end(), hwnd) == m_seen.end();
      if (firstLook) m_seen.push_back(hwnd);
    }
    if (firstLook && !folder.empty()) {
      platform::ui::CWindowInfo info;
      platform::ui::DescribeWindow(hwnd, &info);
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      const std::string path = folder + "/" + info.m_className + "-" + std::to_string(m_seen.size()) + ".png";
      if (platform::ui::SaveWindowPng(hwnd, path)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_snapshots.push_back(path);
      }
    }
    switch (behaviour) {
      case EBehaviour::Wait:
        ::Sleep(50);
        break;
      case EBehaviour::Cancel:
        platform::ui::PostChar(27, hwnd);
        ::Sleep(200);
        break;
      case EBehaviour::Unplug:
        if (static_cast<int>(Taps().size()) >= unplugAfter) {
          m_unplug();
          Behave(EBehaviour::Wait);
          break;
        }
        TapAt(hwnd, target);
        break;
      case EBehaviour::Tap:
        TapAt(hwnd, target);
        break;
    }
  }
}

}  // namespace sim
