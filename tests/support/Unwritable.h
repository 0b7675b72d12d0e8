// A folder the test's programs cannot write to, for real (not through the state folder's failure
// knob): a user other than root loses the write permission on it; root, who writes anywhere, runs
// the programs as the user nobody, who owns the rest of the state folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace touchtest {

// Makes `folder` (a folder of `state`, or `state` itself) unwritable to the programs the test
// starts, and sets `runAs` to what goes before a program's command line ("" or a setpriv prefix);
// false when it cannot be done here. RestoreWritable gives the test back its write access.
inline bool MakeUnwritable(const std::filesystem::path& state, const std::filesystem::path& folder, std::string* runAs) {
  namespace fs = std::filesystem;
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  runAs->clear();
  if (::geteuid() != 0) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_directory()) fs::permissions(entry.path(), readable);
    fs::permissions(folder, readable);
    return true;
  }
  if (::access("/usr/bin/setpriv", X_OK) != 0) return false;
  *runAs = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  constexpr uid_t kNobody = 65534;
  auto own = [](const fs::path& p, uid_t user) { return ::chown(p.c_str(), user, user) == 0; };
  bool ok = own(state, kNobody);
  for (const auto& entry : fs::recursive_directory_iterator(state)) ok = own(entry.path(), kNobody) && ok;
  ok = own(folder, 0) && ok;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) ok = own(entry.path(), 0) && ok;
  for (const auto& entry : fs::recursive_directory_iterator(state))
    fs::permissions(entry.path(), readable, fs::perm_options::add);
  fs::permissions(folder, readable);
  // That user passes through the folders above the state folder (the test's own are private).
  for (fs::path up = state.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path())
    if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none)
      fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
  return ok;
}

inline void RestoreWritable(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
}

}  // namespace touchtest
