#include "sim/person/Person.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "platform/ui/Input.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/Png.h"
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
// A person gives up holding a target that shows no reaction for this long, and holds at most
// kLongestHoldMs in any case.
constexpr DWORD kPatienceMs = 2000;
constexpr DWORD kLongestHoldMs = 10000;
constexpr DWORD kLookIntervalMs = 100;
// A target found within this many pixels of one the window took is that same target still drawn.
constexpr LONG kSameTargetPixels = 10;

// The beeps of the windows so far (a completed target beeps; message beeps are not counted).
size_t WindowBeeps() {
  const auto beeps = platform::ui::Beeps();
  return static_cast<size_t>(std::count_if(beeps.begin(), beeps.end(), [](const auto& b) { return !b.m_messageBeep; }));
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

bool CSimulatedPerson::WaitsAt(HWND hwnd) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_behaviour == EBehaviour::Wait && std::find(m_seen.begin(), m_seen.end(), hwnd) != m_seen.end();
}

void CSimulatedPerson::Start() {
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
}

void CSimulatedPerson::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  SaveKeptFrame();
}

void CSimulatedPerson::KeepFrame(HWND hwnd, const std::string& path) {
  CFrame frame;
  if (!platform::ui::WindowPixels(hwnd, &frame.width, &frame.height, &frame.pixels)) return;
  frame.path = path;
  m_keptFrame = std::move(frame);
}

bool CSimulatedPerson::SaveKeptFrame() {
  if (m_keptFrame.path.empty()) return false;
  const bool saved =
      platform::ui::WritePng(m_keptFrame.path, m_keptFrame.width, m_keptFrame.height, m_keptFrame.pixels);
  m_keptFrame = CFrame{};
  return saved;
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

uint64_t CSimulatedPerson::Look(HWND hwnd) {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  if (!platform::ui::WindowPixels(hwnd, &width, &height, &pixels)) return 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixels
  for (uint32_t p : pixels) hash = (hash ^ p) * 1099511628211ull;
  return hash ^ (static_cast<uint64_t>(width) << 32) ^ static_cast<uint64_t>(height);
}

bool CSimulatedPerson::NoteBeep() {
  const size_t beeps = WindowBeeps();
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_target.hwnd && !m_target.taken && beeps != m_target.beeps) {
    // The target is complete: it counts as tapped before the lift, which may end the window.
    m_target.taken = true;
    m_taps.push_back(m_target.tap);
  }
  return m_target.taken;
}

void CSimulatedPerson::TapAt(HWND hwnd, POINT client) {
  RECT rc;
  ::GetWindowRect(hwnd, &rc);
  const POINT screen{rc.left + client.x, rc.top + client.y};
  const double sx = screen.x - m_display.left;
  const double sy = screen.y - m_display.top;
  const auto exact = m_panel.ReadExact(sx, sy);
  const size_t beeps = WindowBeeps();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_target = {hwnd, client, {screen, exact.x, exact.y}, beeps, false};
  }
  // Hold until the window beeps that the target is complete (at most 10 s), then a little longer;
  // a window that shows no change for a while is not reacting, and the finger lifts.
  CPanelModel::CReading last{};
  const DWORD start = ::GetTickCount();
  DWORD lastChange = start, lastLookAt = start;
  uint64_t look = Look(hwnd);
  bool beeped = false;
  while (!m_stop && ::GetTickCount() - start < kLongestHoldMs) {
    if (WindowBeeps() != beeps) {
      beeped = true;
      break;
    }
    last = m_panel.Read(sx, sy);
    if (!m_touch(last.x, last.y, true)) return;
    ::Sleep(kReportIntervalMs);
    const DWORD now = ::GetTickCount();
    if (now - lastLookAt >= kLookIntervalMs) {
      lastLookAt = now;
      const uint64_t seen = Look(hwnd);
      if (seen != look) {
        look = seen;
        lastChange = now;
      } else if (!m_stubborn && now - lastChange >= kPatienceMs) {
        break;
      }
    }
  }
  if (beeped) NoteBeep();
  if (beeped) ::Sleep(kHoldAfterBeepMs);
  // The release is reported a few times, so that a busy window does not miss it.
  for (int i = 0; i < kReleaseReports; ++i) {
    m_touch(last.x, last.y, false);
    ::Sleep(kReportIntervalMs * 4);
  }
  // A busy window may complete the target from the readings it had only after the finger gave
  // up: its beep then comes late, and the target was taken all the same.
  NoteBeep();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastTouched = hwnd;
    m_lastLook = Look(hwnd);
  }
  if (!m_stubborn) ::Sleep(kPauseBetweenTouchesMs);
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
    if (!hwnd) {
      ::Sleep(20);
      continue;
    }
    // A person who lets the window time out only glances at it now and then once it has been
    // seen: reading the whole window at the machine's pace would take the host's time from the
    // window whose ticks are running out.
    if (WaitsAt(hwnd)) {
      ::Sleep(1000);
      continue;
    }
    POINT target;
    if (!FindTarget(hwnd, &target)) {
      ::Sleep(20);
      continue;
    }
    // The window took the target touched last and still shows it: it has not moved on yet (a
    // touch now would go to its next target), so the person waits for that target to be drawn.
    if (ShowsTakenTarget(hwnd, target)) {
      ::Sleep(20);
      continue;
    }
    EBehaviour behaviour;
    int unplugAfter;
    std::string folder;
    bool firstLook;
    bool unchanged;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      unchanged = hwnd == m_lastTouched && Look(hwnd) == m_lastLook;
      behaviour = m_behaviour;
      unplugAfter = m_unplugAfter;
      folder = m_snapshotFolder;
      firstLook = std::find(m_seen.begin(), m_seen.end(), hwnd) == m_seen.end();
      if (firstLook) m_seen.push_back(hwnd);
    }
    // Each window's snapshot is named by its class and its place among the windows seen.
    std::string snapshot;
    if (!folder.empty()) {
      if (firstLook) SaveKeptFrame();  // the window before this one, at its last target
      platform::ui::CWindowInfo info;
      platform::ui::DescribeWindow(hwnd, &info);
      std::error_code ec;
      if (firstLook) std::filesystem::create_directories(folder, ec);
      std::lock_guard<std::mutex> guard(m_lock);
      const size_t place = static_cast<size_t>(std::find(m_seen.begin(), m_seen.end(), hwnd) - m_seen.begin()) + 1;
      snapshot = folder + "/" + info.m_className + "-" + std::to_string(place) + ".png";
    }
    // The snapshot shows the window as it was at the last target the person took.
    const auto tap = [&] {
      if (!snapshot.empty()) KeepFrame(hwnd, snapshot);
      TapAt(hwnd, target);
    };
    if (firstLook && !snapshot.empty()) {
      KeepFrame(hwnd, snapshot);
      if (SaveKeptFrame()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_snapshots.push_back(snapshot);
      }
    }
    switch (behaviour) {
      case EBehaviour::Wait:
        ::Sleep(1000);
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
        tap();
        break;
      case EBehaviour::Tap:
        // A target that did not react is not touched again until the window changes or goes.
        if (unchanged && !m_stubborn) {
          ::Sleep(50);
          break;
        }
        tap();
        break;
    }
  }
}

bool CSimulatedPerson::ShowsTakenTarget(HWND hwnd, POINT target) {
  if (m_stubborn) return false;  // a finger resting on the window touches whatever it shows
  NoteBeep();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_target.taken && m_target.hwnd == hwnd && std::abs(target.x - m_target.client.x) <= kSameTargetPixels &&
         std::abs(target.y - m_target.client.y) <= kSameTargetPixels;
}

}  // namespace sim
