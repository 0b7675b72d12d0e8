/*
 * Chooses and creates the folder for saved state, and keeps a process-wide record of saves that
 * failed. Failures and later successes meet in one mutex-guarded set of paths, so a file that
 * keeps failing is printed once until a success or a clear takes it out. A separate atomic flag
 * stays set even after the file is saved again; only the clear resets it.
 */
#include "platform/base/StateFolder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/base/Fatal.h"

namespace platform {
namespace {

struct CSaveFailures {
  std::mutex lock;
  std::set<std::string> failing;  // files whose last save failed (reported once)
  std::atomic<bool> lost{false};
};

CSaveFailures& SaveFailures() {
  static auto* failures = new CSaveFailures;  // saves may happen in static destructors
  return *failures;
}

}  // namespace

std::filesystem::path StateFolder() {
  std::filesystem::path dir;
  // A variable that is set but empty counts as unset, so the next choice is tried.
  if (const char* env = std::getenv("TOUCHSIM_STATE"); env && *env) {
    dir = env;
  } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    dir = std::filesystem::path(xdg) / "tirokatouch";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::filesystem::path(home) / ".local" / "state" / "tirokatouch";
  } else {
    dir = std::filesystem::temp_directory_path() / "tirokatouch-state";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing folder gives no error here, so only a folder that cannot be made or reached ends
  // the program.
  if (ec) FatalError("cannot create the state folder " + dir.string() + ": " + ec.message());
  return dir;
}

void ReportStateNotSaved(const std::filesystem::path& file, const std::string& what,
                         const std::string& reason) {
  CSaveFailures& f = SaveFailures();
  f.lost.store(true);
  std::lock_guard<std::mutex> guard(f.lock);
  if (!f.failing.insert(file.string()).second) return;
  std::fprintf(stderr, "touch machine: cannot save %s to %s: %s\n", what.c_str(), file.c_str(), reason.c_str());
  std::fflush(stderr);
}

void NoteStateSaved(const std::filesystem::path& file) {
  CSaveFailures& f = SaveFailures();
  std::lock_guard<std::mutex> guard(f.lock);
  // The key is the path's text, so this call must spell the file as the failure report did.
  f.failing.erase(file.string());
}

bool StateNotSaved() { return SaveFailures().lost.load(); }

std::vector<std::string> UnsavedStateFiles() {
  CSaveFailures& f = SaveFailures();
  std::lock_guard<std::mutex> guard(f.lock);
  return {f.failing.begin(), f.failing.end()};
}

void ClearStateNotSaved() {
  CSaveFailures& f = SaveFailures();
  std::lock_guard<std::mutex> guard(f.lock);
  f.failing.clear();
  f.lost.store(false);
}

}  // namespace platform
