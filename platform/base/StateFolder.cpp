#include "platform/base/StateFolder.h"

#include <cstdlib>
#include <system_error>

#include "platform/base/Fatal.h"

namespace platform {

std::filesystem::path StateFolder() {
  std::filesystem::path dir;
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
  if (ec) FatalError("cannot create the state folder " + dir.string() + ": " + ec.message());
  return dir;
}

}  // namespace platform
