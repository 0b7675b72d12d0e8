/*
 * Replaces a file in one step, reads files whole up to a size limit, and clears temporary files
 * left by dead processes. A write fills a temporary file beside the target, flushes it and renames
 * it over the target, so readers see the old contents or the new, not a mixture. The temporary
 * name carries the writer's pid, which the cleanup parses to decide whether its writer still runs.
 * Failures can be injected by an environment variable or by scope objects that share one locked
 * list, consulted before each write.
 */
#include "platform/base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kTempMarker = ".new.";

// lock guards folders. any mirrors whether the list holds entries, so writes skip the lock while
// no scope is active.
struct CWriteFailures {
  std::mutex lock;
  std::vector<std::pair<std::filesystem::path, int>> folders;  // innermost scope last
  std::atomic<bool> any{false};
};

CWriteFailures& Failures() {
  static auto* failures = new CWriteFailures;  // writes may happen in static destructors
  return *failures;
}

bool Under(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::string dir = folder.lexically_normal().string();
  // The closing slash keeps "/a/state" from matching "/a/state2/x". Only the path text is
  // compared; links are not resolved.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return file.lexically_normal().string().rfind(dir, 0) == 0;
}

// The errno a failure knob sets for writes of `file`, 0 when none applies.
int InjectedFailure(const std::filesystem::path& file) {
  // Read once per process, so later changes to the variable have no effect. Unset, empty or "0"
  // means off; otherwise it overrides the scopes.
  static const bool readOnly = [] {
    const char* env = std::getenv("TOUCHSIM_STATE_READONLY");
    return env && *env && std::string_view(env) != "0";
  }();
  if (readOnly) return EROFS;
  CWriteFailures& f = Failures();
  if (!f.any.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(f.lock);
  // Innermost scope first: its error wins, and one holding 0 lifts an outer failure.
  for (auto it = f.folders.rbegin(); it != f.folders.rend(); ++it)
    if (Under(file, it->first)) return it->second;
  return 0;
}

// The writer's pid when `name` is a temporary file name "<file>.new.<pid>.<serial>".
std::optional<pid_t> TempFileWriter(const std::string& name) {
  // The last marker counts: "a.txt.new.1234.7" leaves "1234.7" and yields 1234.
  const size_t at = name.rfind(kTempMarker);
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string_view rest(name);
  rest.remove_prefix(at + kTempMarker.size());
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) return std::nullopt;
  const unsigned long pid = std::stoul(std::string(rest.substr(0, dot)));
  // Zero or a value that turns negative as pid_t would make kill address process groups instead of
  // one process.
  if (pid == 0 || pid > 0x7fffffffUL) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

int InjectedWriteFailure(const std::filesystem::path& path) { return InjectedFailure(path); }

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& contents,
                         std::string* error) {
  static std::atomic<unsigned> serial{0};
  auto temp = path;
  // The pid separates processes and the atomic serial separates threads and repeated writes.
  // Staying in the target's folder keeps the rename within one file system.
  temp += std::string(kTempMarker) + std::to_string(::getpid()) + "." + std::to_string(serial++);
  auto fail = [&](const char* what, const std::filesystem::path& file) {
    // The message is built before unlink, which may change errno.
    if (error) *error = std::string(what) + " " + file.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  };
  // Reports like a real failure, before any file exists.
  if (int injected = InjectedFailure(path)) {
    errno = injected;
    if (error) *error = "cannot create " + temp.string() + ": " + std::strerror(injected);
    return false;
  }
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create", temp);
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int writeError = errno;
      ::close(fd);
      errno = writeError;
      return fail("cannot write", temp);
    }
    // A write may take only part: 4 of 10 bytes leaves 6 for the next round.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Data must reach the disk before the rename, or a crash could leave the new name on incomplete
  // contents.
  if (::fsync(fd) != 0) {
    // close may overwrite errno, which fail reads.
    int syncError = errno;
    ::close(fd);
    errno = syncError;
    return fail("cannot flush", temp);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename it over", path);
  return true;
}

bool ReadWholeRegularFile(int fd, size_t maxBytes, const char* what, std::string* text, std::string* error) {
  auto fail = [&](std::string problem) {
    if (error) *error = std::move(problem);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(std::string("is a folder, not ") + what);
  if (!S_ISREG(st.st_mode)) return fail(std::string("is not a regular file (") + what + " is a text file)");
  const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return fail(tooLarge);
  // Read one byte past the limit: a file that grew meanwhile is refused without reading all of it.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (data.size() > maxBytes) return fail(tooLarge);
      // With a limit of 100 and a 40-byte file, the buffer grows from 41 to 82 to 101; filling 101
      // means refusal.
      data.resize(std::min(maxBytes + 1, data.size() * 2));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot read: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  *text = std::move(data);
  return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error, size_t maxBytes,
                                         const char* what) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the type check then refuses
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  const bool read = ReadWholeRegularFile(fd, maxBytes, what, &text, error);
  ::close(fd);
  if (!read) return std::nullopt;
  return text;
}

size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  size_t removed = 0;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    auto writer = TempFileWriter(it->path().filename().string());
    // Signal 0 delivers nothing and only tests existence. Any error but ESRCH, such as lacking
    // permission, keeps the file.
    if (!writer) continue;
    // A writer still running may be about to rename its file; only the dead leave litter.
    if (*writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

CWriteFailureScope::CWriteFailureScope(std::filesystem::path folder, int error)
    : m_folder(std::move(folder)), m_error(error) {
  CWriteFailures& f = Failures();
  std::lock_guard<std::mutex> guard(f.lock);
  f.folders.emplace_back(m_folder, m_error);
  f.any.store(true, std::memory_order_release);
}

CWriteFailureScope::~CWriteFailureScope() {
  CWriteFailures& f = Failures();
  std::lock_guard<std::mutex> guard(f.lock);
  for (auto it = f.folders.rbegin(); it != f.folders.rend(); ++it) {
    if (it->first == m_folder && it->second == m_error) {
      // A reverse iterator's base is one element further on, so next is needed to erase the match
      // itself. Searching from the end removes just the latest of equal entries.
      f.folders.erase(std::next(it).base());
      break;
    }
  }
  f.any.store(!f.folders.empty(), std::memory_order_release);
}

}  // namespace platform
