// Whole-file reads and atomic writes for the machine's state files: a new file is written
// beside the old one, flushed, and renamed over it, so a reader sees the old or the new file,
// never half of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Writes `contents` to `path` atomically. Returns false (with `error` set to what failed, on
// which file, and why) on failure; the old file is then left as it was.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& contents,
                         std::string* error = nullptr);

// The errno that the failure knobs below make every write of `path` fail with, 0 when none applies.
// For files written in place rather than atomically (the played sound's WAV file).
int InjectedWriteFailure(const std::filesystem::path& path);

// Reads a whole state or program file: only a regular file of at most `maxBytes` bytes. It is
// opened without blocking, so that a FIFO or a device in its place is refused rather than
// waited on or read without end. nullopt when it cannot be read; `error` then says why, without
// the path: "cannot open: <reason>", "is a folder, not <what>", "is not a regular file (<what>
// is a text file)", "is larger than <n> bytes" or "cannot read: <reason>".
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error = nullptr,
                                         size_t maxBytes = size_t{64} << 20, const char* what = "a file");
// The same for a file already open for reading (read from where it stands).
bool ReadWholeRegularFile(int fd, size_t maxBytes, const char* what, std::string* text, std::string* error);

// The temporary file of an atomic write is "<file>.new.<pid>.<serial>". A process killed inside
// a write leaves it behind: this removes, in `folder` (not below it), every such file whose
// writer is no longer running, and returns how many it removed.
size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

// Failure knobs. With TOUCHSIM_STATE_READONLY=1 in the environment every atomic write of the
// process fails with EROFS, as in a read-only state folder (a whole program's run). While alive, atomic writes of files under `folder` fail with `error` (an errno
// value, EROFS by default) before anything is written, as on a read-only folder. Works for root
// too, who writes into read-only folders.
class CWriteFailureScope {
 public:
  explicit CWriteFailureScope(std::filesystem::path folder, int error = 30 /* EROFS */);
  ~CWriteFailureScope();
  CWriteFailureScope(const CWriteFailureScope&) = delete;
  CWriteFailureScope& operator=(const CWriteFailureScope&) = delete;

 private:
  std::filesystem::path m_folder;
  int m_error;
};

}  // namespace platform
