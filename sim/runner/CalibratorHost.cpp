/*
 * Works out which controllers a calibrator command line visits and what it runs, and supplies
 * simulated people for the touch windows it opens. Start launches a thread that polls the
 * top-level windows; a touch window not seen before retires the previous person and brings in the
 * one for the controller at the same position in the order. Stop joins that thread and retires the
 * last person, after which taps and snapshots are final. Those results, the seen windows and the
 * current person are shared under m_lock; the snapshot folder is read without it, so it must be
 * set before Start.
 */
#include "sim/runner/CalibratorHost.h"

#include <strings.h>

#include <algorithm>

#include "calibrator/DravenilApp.h"
#include "platform/ui/UiInspect.h"
#include "sim/machine/Machine.h"

namespace sim {

namespace {

bool IsTouchWindowClass(const std::string& cls) {
  return cls == "HidTouchCalibrate" || cls == "HidTouchLinearization" || cls == "HidTouch9PtsLinearization";
}

}  // namespace

std::vector<std::shared_ptr<CEmulatedController>> CalibratorOrder(const std::string& commandLine) {
  std::vector<std::shared_ptr<CEmulatedController>> order;
  sorvane::EnumerateControllers([&](LPCSTR pszPath, LPCSTR, int, int, int) {
    // Paths are compared without regard to case, and a path that belongs to no emulated controller
    // adds nothing to the order.
    for (const auto& controller : CEmulatedMachine::Get().Controllers())
      if (strcasecmp(controller->VendorCollectionPath().c_str(), pszPath) == 0) order.push_back(controller);
    return TRUE;
  });
  const sorvane::SORVANE_OPTIONS options = sorvane::ParseOptions(commandLine);
  // Device numbers count from 1: with three controllers, number 2 leaves just order[1]. Number 0
  // keeps the whole order, and the range test protects the index.
  if (options.nAssignDevice > 0 && options.nAssignDevice <= static_cast<int>(order.size()))
    order = {order[static_cast<size_t>(options.nAssignDevice - 1)]};
  return order;
}

std::string DescribeCalibratorRun(const std::string& commandLine) {
  const sorvane::SORVANE_OPTIONS options = sorvane::ParseOptions(commandLine);
  if (options.bBadDevice) return "nothing: a device number of two digits ends it with code 9";
  // Clearing takes precedence over the other options, and the nine-point flag matters only once
  // linearization is chosen.
  const std::string what = options.nClear       ? "a clear of the linearization table"
                           : !options.nLinearize ? "a 4-point calibration"
                           : options.nNinePoint  ? "a 9-point linearization"
                                                 : "a 25-point linearization";
  return what + (options.nAssignDevice ? " of controller " + std::to_string(options.nAssignDevice)
                                       : std::string(" of every controller"));
}

bool IsCalibratorClearRun(const std::string& commandLine) { return sorvane::ParseOptions(commandLine).nClear != 0; }

const char* SorvaneExitMeaning(int code) {
  // The default also takes the -1 that RunProgram returns when the program does not start or its
  // wait fails.
  switch (code) {
    case 0: return "nothing done: no controller, a clear run, or the older touch program is running";
    case 1: return "calibration or linearization written";
    case 2: return "time-out, or the block could not be written";
    case 3: return "cancelled";
    case 4: return "the touch window could not be created";
    case 5: return "the controller's EEPROM could not be read";
    case 6: return "the controller could not be opened";
    case 7: return "the controller was removed";
    case 8: return "a capacitive controller, and OpenCalForPCAP is 0";
    case 9: return "no such device number";
    case 10: return "the calibration points lie too close together";
    default: return "the program did not run";
  }
}

// ---- people at the panels ----

CPeopleAtPanels::CPeopleAtPanels(std::vector<std::shared_ptr<CEmulatedController>> order, Behaviour behaviour,
                                 int unplugAfter)
    : m_order(std::move(order)), m_behaviour(std::move(behaviour)), m_unplugAfter(unplugAfter) {}

// A std::thread destroyed while joinable terminates the process, so the destructor stops it. After
// an explicit Stop this second call finds nothing to join and no person to end.
CPeopleAtPanels::~CPeopleAtPanels() { Stop(); }

void CPeopleAtPanels::Start() {
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
}

void CPeopleAtPanels::Stop() {
  // The thread is joined before the person is ended; in the other order Run could still bring in a
  // new person that nobody retires.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  EndPerson();
}

int CPeopleAtPanels::WindowsSeen() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_seen.size());
}

std::vector<std::vector<CSimulatedPerson::CTap>> CPeopleAtPanels::Taps() {
  std::lock_guard<std::mutex> guard(m_lock);
  auto taps = m_taps;
  // The current person's taps go last, behind those of retired people, so entry i belongs to the
  // i-th touch window.
  if (m_person) taps.push_back(m_person->Taps());
  return taps;
}

std::vector<std::string> CPeopleAtPanels::Snapshots() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_snapshots;
}

void CPeopleAtPanels::EndPerson() {
  std::unique_ptr<CSimulatedPerson> person;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The person is taken out under the lock but stopped outside it, so callers asking for results
    // do not wait for the stop. Taps are collected after the stop, when the list is complete.
    person = std::move(m_person);
  }
  if (!person) return;
  person->Stop();
  std::lock_guard<std::mutex> guard(m_lock);
  m_taps.push_back(person->Taps());
  for (const auto& path : person->Snapshots()) m_snapshots.push_back(path);
}

void CPeopleAtPanels::Run() {
  while (!m_stop) {
    HWND hNew = nullptr;
    for (HWND candidate : platform::ui::ListTopLevelWindows()) {
      platform::ui::CWindowInfo info;
      if (!platform::ui::DescribeWindow(candidate, &info) || !IsTouchWindowClass(info.m_className)) continue;
      // A hidden window is passed over without being recorded, so a later round picks it up once
      // it is shown.
      if (!::IsWindowVisible(candidate)) continue;
      std::lock_guard<std::mutex> guard(m_lock);
      if (std::find(m_seen.begin(), m_seen.end(), candidate) != m_seen.end()) continue;
      hNew = candidate;
      break;
    }
    if (!hNew) {
      ::Sleep(20);
      continue;
    }
    // A new window: the next controller's person steps up to it.
    EndPerson();
    int index;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_seen.push_back(hNew);
      index = static_cast<int>(m_seen.size()) - 1;
    }
    // A window beyond the last controller stays recorded as seen but gets no person.
    if (index >= static_cast<int>(m_order.size())) continue;
    const auto controller = m_order[static_cast<size_t>(index)];
    RECT display{};
    ::GetWindowRect(hNew, &display);
    // The callbacks hold their own shared_ptr, which keeps the controller alive for as long as the
    // person can touch or unplug it.
    auto person = std::make_unique<CSimulatedPerson>(
        [controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
        [controller] { controller->Unplug(); }, controller->Description().m_panel, display);
    if (!m_snapshotFolder.empty()) person->SnapshotsTo(m_snapshotFolder + "/" + controller->Description().m_name);
    // Without a behaviour function the person taps. Behaviour and snapshot folder are both set
    // before the person starts.
    person->Behave(m_behaviour ? m_behaviour(index) : CSimulatedPerson::EBehaviour::Tap, m_unplugAfter);
    person->Start();
    std::lock_guard<std::mutex> guard(m_lock);
    m_person = std::move(person);
  }
}

}  // namespace sim
