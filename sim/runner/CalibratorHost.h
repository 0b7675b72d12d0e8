// The simulated people who touch the touch windows the calibrator shows, one after another, and
// what the calibrator's order of controllers and exit codes are, for the programs that run it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/machine/EmulatedController.h"
#include "sim/person/Person.h"
#include "sim/runner/ProgramHost.h"

namespace sim {

// People at the controllers' panels while a program shows touch windows one at a time: the n-th
// new touch window is the n-th controller's of `order`, and that controller's person touches it
// through its own panel, on the display where the window is. Each window's person can also do
// nothing, cancel or pull the cable (`behaviour` of the window's index).
class CPeopleAtPanels {
 public:
  using Behaviour = std::function<CSimulatedPerson::EBehaviour(int windowIndex)>;
  explicit CPeopleAtPanels(std::vector<std::shared_ptr<CEmulatedController>> order, Behaviour behaviour = nullptr,
                           int unplugAfter = 0);
  ~CPeopleAtPanels();
  CPeopleAtPanels(const CPeopleAtPanels&) = delete;
  CPeopleAtPanels& operator=(const CPeopleAtPanels&) = delete;

  void SnapshotsTo(const std::string& folder) { m_snapshotFolder = folder; }
  void Start();
  void Stop();
  // Touch windows seen so far, and the taps made on each.
  int WindowsSeen();
  std::vector<std::vector<CSimulatedPerson::CTap>> Taps();
  std::vector<std::string> Snapshots();

 private:
  void Run();
  void EndPerson();

  std::vector<std::shared_ptr<CEmulatedController>> m_order;
  Behaviour m_behaviour;
  int m_unplugAfter;
  std::string m_snapshotFolder;
  std::mutex m_lock;
  std::vector<HWND> m_seen;
  std::unique_ptr<CSimulatedPerson> m_person;
  std::vector<std::vector<CSimulatedPerson::CTap>> m_taps;
  std::vector<std::string> m_snapshots;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The machine's controllers in the order the calibrator visits them (its own enumeration), for a
// command line of the calibrator ("-devN" leaves the N-th alone).
std::vector<std::shared_ptr<CEmulatedController>> CalibratorOrder(const std::string& commandLine);
// What the calibrator runs for a command line, as it reads it ("a 4-point calibration of every
// controller").
std::string DescribeCalibratorRun(const std::string& commandLine);
// Whether the command line makes the calibrator clear the tables (a run without windows).
bool IsCalibratorClearRun(const std::string& commandLine);
// What an exit code of the calibrator means.
const char* SorvaneExitMeaning(int code);

}  // namespace sim
