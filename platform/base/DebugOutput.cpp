#include "platform/base/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
// Bounded so that a chatty program does not grow without limit; the oldest half is dropped.
constexpr size_t kLimit = 1 << 20;
std::mutex g_outputLock;
std::string g_text;
bool Echo() {
  static const bool echo = [] {
    const char* e = std::getenv("TOUCHSIM_DEBUG_ECHO");
    return e && *e && *e != '0';
  }();
  return echo;
}
}  // namespace

void CDebugOutput::Write(const char* text) {
  if (!text) return;
  if (Echo()) std::fputs(text, stderr);
  std::lock_guard<std::mutex> guard(g_outputLock);
  g_text += text;
  if (g_text.size() > kLimit) g_text.erase(0, g_text.size() - kLimit / 2);
}

std::string CDebugOutput::Take() {
  std::lock_guard<std::mutex> guard(g_outputLock);
  std::string out;
  out.swap(g_text);
  return out;
}

std::string CDebugOutput::Peek() {
  std::lock_guard<std::mutex> guard(g_outputLock);
  return g_text;
}

}  // namespace platform
