// The emulated machine's state folder: where the registry, each controller's EEPROM and the
// named-object lock files live. Named by TOUCHSIM_STATE; by default
// $XDG_STATE_HOME/tirokatouch (or ~/.local/state/tirokatouch).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The state folder, created on first use.
std::filesystem::path StateFolder();

// A state file (the registry, an EEPROM) could not be saved: says so on stderr, once per file
// until it is saved again ("touch machine: cannot save <what> to <file>: <reason>"), and marks the
// process as having lost state.
void ReportStateNotSaved(const std::filesystem::path& file, const std::string& what,
                         const std::string& reason);
// The file was saved: a later failure is reported again.
void NoteStateSaved(const std::filesystem::path& file);
// Whether some state of this process could not be saved since it started (or the last
// ClearStateNotSaved); a program ends with a non-zero exit code then.
bool StateNotSaved();
// The state files whose last save failed, by path.
std::vector<std::string> UnsavedStateFiles();
void ClearStateNotSaved();

}  // namespace platform
