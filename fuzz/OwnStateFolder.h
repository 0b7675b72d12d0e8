// A fuzz target that boots the machine runs it on a state folder of its own (in memory where
// there is a tmpfs), removed at exit: it never shares the account's folder, or its lock, with a
// program or another target that runs at the same time.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzing {

inline void UseOwnStateFolder(const char* name) {
  std::error_code ec;
  const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                   : std::filesystem::temp_directory_path();
  static const std::filesystem::path folder = base / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder, ec);
  ::setenv("TOUCHSIM_STATE", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

}  // namespace fuzzing
