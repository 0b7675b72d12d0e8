// Whole-file reads and atomic writes for the machine's state files: a new file is written
// beside the old one, flushed, and renamed over it, so a reader sees the old or the new file,
// never half of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Writes `contents` to `path` atomically. Returns false (with `error` set) on failure; the old
// file is then left as it was.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& contents,
                         std::string* error = nullptr);

// Reads a whole file; nullopt when it does not exist or cannot be read (`error` says which).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace platform
