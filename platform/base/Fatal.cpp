#include "platform/base/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex g_lock;
int g_captureDepth = 0;
std::vector<std::string> g_stops;
}  // namespace

void FatalError(const std::string& message) {
  std::fprintf(stderr, "touch machine: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

void VerifierStop(const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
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
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_captureDepth++ == 0) g_stops.clear();
}

CVerifierCapture::~CVerifierCapture() {
  std::lock_guard<std::mutex> guard(g_lock);
  --g_captureDepth;
}

std::vector<std::string> CVerifierCapture::Stops() const {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_stops;
}

}  // namespace platform
