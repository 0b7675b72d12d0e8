// The simulated person: watches the screen for the touch windows the system shows on the
// person's display, looks for the target on them (the red target indicator) and taps it through
// the panel in front of that display, holding until the window signals the target complete (its
// beep), then lifting. It can instead do nothing (the window times out), press Escape, or pull
// the controller's cable at a chosen target.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/person/PanelModel.h"
#include "win32/wintypes.h"

namespace sim {

class CSimulatedPerson {
 public:
  enum class EBehaviour { Tap, Wait, Cancel, Unplug };

  // `touch` sends one reading of the panel (x, y, down) to its controller; `unplug` pulls the
  // cable. `display` is the desktop rectangle of the display the panel is mounted on.
  CSimulatedPerson(std::function<bool(uint16_t x, uint16_t y, bool down)> touch, std::function<void()> unplug,
                   const CPanelDistortion& panel, const RECT& display);
  ~CSimulatedPerson();
  CSimulatedPerson(const CSimulatedPerson&) = delete;
  CSimulatedPerson& operator=(const CSimulatedPerson&) = delete;

  // What to do with the next touch window; Unplug acts after `afterTargets` taps.
  void Behave(EBehaviour behaviour, int afterTargets = 0);
  // A stubborn person holds each target until the beep (up to 10 s) even when the window does
  // not react, and touches the target again at once after a lift, changed or not: a finger that keeps resting on the
  // window, also while it closes. By default a person lifts after about 2 s without any change
  // on the window and waits for the window to change (or go) before touching it again, and
  // after a target the window took, waits until the window has drawn the next one.
  void SetStubborn(bool stubborn) { m_stubborn = stubborn; }
  // Saves a PNG of each touch window the person sees: as it shows its first target, replaced by
  // the window as it was when the person took its last target, once the person moves on (to
  // another window, or Stop).
  void SnapshotsTo(const std::string& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_snapshotFolder = folder;
  }

  void Start();
  void Stop();

  // Targets tapped so far, with where the person touched (screen) and what the panel read.
  struct CTap {
    POINT screen;
    uint16_t x, y;  // the panel's reading without noise
  };
  std::vector<CTap> Taps();
  std::vector<std::string> Snapshots();

  // Finds the target indicator (its red pixels) on a window; false when none shows.
  static bool FindTarget(HWND hwnd, POINT* client);
  // A digest of what a window shows (0 when it shows nothing).
  static uint64_t Look(HWND hwnd);

 private:
  void Run();
  void TapAt(HWND hwnd, POINT client);
  // Keeps what a window shows now, to be saved as its snapshot; saves the kept frame.
  void KeepFrame(HWND hwnd, const std::string& path);
  bool SaveKeptFrame();

  std::function<bool(uint16_t, uint16_t, bool)> m_touch;
  std::function<void()> m_unplug;
  CPanelModel m_panel;
  RECT m_display;
  std::mutex m_lock;
  EBehaviour m_behaviour = EBehaviour::Tap;
  int m_unplugAfter = 0;
  std::string m_snapshotFolder;
  std::vector<CTap> m_taps;
  std::vector<std::string> m_snapshots;
  struct CFrame {
    std::string path;  // empty: none kept
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
  } m_keptFrame;       // used by the person's thread only, and by Stop after it ended
  std::vector<HWND> m_seen;
  std::atomic<bool> m_stubborn{false};
  // The window last touched, and what it showed when the finger lifted.
  HWND m_lastTouched = nullptr;
  uint64_t m_lastLook = 0;
  // The target last touched: where it stood on its window, and whether the window took it (its
  // beep came, perhaps only after the lift). A window that took a target is not touched again
  // until it has drawn its next target, elsewhere.
  struct CTouchedTarget {
    HWND hwnd = nullptr;
    POINT client{};
    CTap tap{};
    size_t beeps = 0;  // beeps heard before the touch
    bool taken = false;
  };
  CTouchedTarget m_target;
  // Counts the last touched target as tapped once its beep has come. Returns whether it was taken.
  bool NoteBeep();
  // Whether `target` on `hwnd` is the target the window took last, still drawn.
  bool ShowsTakenTarget(HWND hwnd, POINT target);
  // Whether the person lets this window, seen before, time out.
  bool WaitsAt(HWND hwnd);
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace sim
