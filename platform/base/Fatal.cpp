/*
 * Reports problems on stderr and ends the process: the two fatal errors through _Exit, which runs
 * no static destructors or exit handlers, the verifier stop through abort. While at least one
 * capture object is alive, verifier stops from every thread go to one shared list instead, and
 * VerifierStop returns to its caller. One mutex guards that list and the nesting depth.
 */
#include "platform/base/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex g_stopsLock;
int g_captureDepth = 0;
std::vector<std::string> g_stops;
}  // namespace

void FatalError(const std::string& message) {
  std::fprintf(stderr, "touch machine: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

void StateFileDamaged(const std::filesystem::path& file, const std::string& message) {
  const bool eeprom = file.parent_path().filename() == "eeprom";
  std::fprintf(stderr,
               "touch machine: %s\n"
               "touch machine: the state file %s is damaged: fix that line, or delete the file to start afresh (%s)\n",
               message.c_str(), file.c_str(),
               eeprom ? "the controller then holds its factory calibration block and must be calibrated again"
                      : "the machine then builds a new registry: the drivers' settings and the calibration blocks "
                        "the drivers keep there are lost");
  std::fflush(stderr);
  std::_Exit(kExitStateFileDamaged);
}

void VerifierStop(const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(g_stopsLock);
    if (g_captureDepth > 0) {
      g_stops.push_back(message);
      return;
    }
  }
  std::fprintf(stderr, "VERIFIER STOP: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

CVerifierCapture::CVerifierCapture() {
  std::lock_guard<std::mutex> guard(g_stopsLock);
  // Only the outermost capture empties the list, so a nested one also sees the stops recorded
  // before it began.
  if (g_captureDepth++ == 0) g_stops.clear();
}

CVerifierCapture::~CVerifierCapture() {
  std::lock_guard<std::mutex> guard(g_stopsLock);
  --g_captureDepth;
}

std::vector<std::string> CVerifierCapture::Stops() const {
  std::lock_guard<std::mutex> guard(g_stopsLock);
  return g_stops;
}

bool CVerifierCapture::AnyStopMentions(const std::string& text) const {
  // Stops() returns a copy, so the search runs without the lock.
  for (const auto& stop : Stops())
    if (stop.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace platform
