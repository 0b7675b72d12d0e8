// The resource registry behind LoadBitmapA and LoadStringA, and GetModuleHandleA.
#include "platform/ui/Resources.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/ui/Gdi.h"
#include "platform/ui/UiState.h"
#include "platform/win32/Process.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorResourceNameNotFound = 1814;
// Serves only as a map key and a return value; nothing here reads memory at this address.
const HINSTANCE kProcessModule = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x400000));

// RegisterBitmap guarantees that m_pixels holds exactly m_width * m_height entries, which
// LoadBitmapA relies on when it passes the raw pointer on.
struct CBitmapResource {
  int m_width = 0;
  int m_height = 0;
  std::vector<uint32_t> m_pixels;
};

// m_name stays empty for a module that registered resources but no name. GetModuleHandleA cannot
// find such a module, because ModuleKey does not return an empty key.
struct CModuleResources {
  std::string m_name;
  std::map<std::string, CBitmapResource> m_bitmaps;  // "#id" or the lower-case name
  std::map<UINT, std::string> m_strings;
};

struct CResourceState {
  std::mutex m_lock;
  std::map<HINSTANCE, CModuleResources> m_modules;
};

CResourceState& Resources() {
  static CResourceState* state = new CResourceState;
  return *state;
}

// Registration and lookup both go through this, so MAKEINTRESOURCE(7), "#7" and "#007" all become
// "#7". The integer test comes first because such a value is not a readable address. Callers
// reject null beforehand.
std::string KeyOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  // "#123" names the integer resource 123, as on the platform.
  if (name[0] == '#') return "#" + std::to_string(std::strtoul(name + 1, nullptr, 10));
  return platform::ui::LowerAscii(name);
}

// The directory is cut off before the search for a dot, so a dot in a folder name does not pass
// for an extension. "C:\Lib.1\Foo" becomes "foo.dll", while "foo.exe" keeps its ending.
std::string ModuleKey(const std::string& name) {
  std::string key = platform::ui::LowerAscii(name);
  const size_t slash = key.find_last_of("\\/");
  if (slash != std::string::npos) key = key.substr(slash + 1);
  if (key.find('.') == std::string::npos) key += ".dll";
  return key;
}

}  // namespace

namespace platform::ui {

HINSTANCE ProcessModule() { return kProcessModule; }

// Registering a known handle again changes its name and keeps its resources.
void RegisterModule(HINSTANCE module, const std::string& name) {
  CResourceState& state = Resources();
  Lock lock(state.m_lock);
  state.m_modules[module].m_name = ModuleKey(name);
}

bool RegisterBitmap(HINSTANCE module, LPCSTR name, int width, int height,
                    std::vector<uint32_t> pixels) {
  // Both sides are checked as positive and bounded before the product is formed, and the cast
  // makes the multiplication run in size_t rather than int.
  if (!name || width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
      pixels.size() != static_cast<size_t>(width) * height)
    return false;
  CResourceState& state = Resources();
  Lock lock(state.m_lock);
  // The module entry is created on first use, so resources may be registered before or after the
  // module's name.
  state.m_modules[module].m_bitmaps[KeyOf(name)] = CBitmapResource{width, height, std::move(pixels)};
  return true;
}

void RegisterString(HINSTANCE module, UINT id, std::string text) {
  CResourceState& state = Resources();
  Lock lock(state.m_lock);
  state.m_modules[module].m_strings[id] = std::move(text);
}

void UnregisterModuleResources(HINSTANCE module) {
  CResourceState& state = Resources();
  Lock lock(state.m_lock);
  state.m_modules.erase(module);
}

}  // namespace platform::ui

// The process module, a library the process has loaded, or a module that registered resources.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return kProcessModule;
  // Loaded libraries take precedence over registered names, and they are looked up before the
  // registry lock is taken.
  if (HMODULE library = platform::win32::LoadedLibraryModule(lpModuleName)) return library;
  const std::string key = ModuleKey(lpModuleName);
  CResourceState& state = Resources();
  Lock lock(state.m_lock);
  // The map is ordered by handle, so if two modules share a name the lower handle is returned.
  for (const auto& [module, resources] : state.m_modules)
    if (resources.m_name == key) return module;
  ::SetLastError(kErrorModNotFound);
  return nullptr;
}

// Each call makes a new bitmap (the caller deletes it).
HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  if (!lpBitmapName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The resource is copied out under the lock, so the bitmap is created without holding it and a
  // concurrent unregistration cannot pull the pixels away.
  CBitmapResource bitmap;
  {
    CResourceState& state = Resources();
    Lock lock(state.m_lock);
    auto module = state.m_modules.find(hInstance);
    if (module == state.m_modules.end()) {
      ::SetLastError(kErrorResourceNameNotFound);
      return nullptr;
    }
    auto found = module->second.m_bitmaps.find(KeyOf(lpBitmapName));
    if (found == module->second.m_bitmaps.end()) {
      ::SetLastError(kErrorResourceNameNotFound);
      return nullptr;
    }
    bitmap = found->second;
  }
  return CreateBitmap(bitmap.m_width, bitmap.m_height, 1, 32, bitmap.m_pixels.data());
}

// The buffer is emptied before the lookup, so a failed lookup leaves a valid empty string. A
// return of 0 can also mean that the stored string is empty.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lpBuffer[0] = '\0';
  if (!hInstance) hInstance = kProcessModule;
  CResourceState& state = Resources();
  Lock lock(state.m_lock);
  auto module = state.m_modules.find(hInstance);
  if (module == state.m_modules.end()) {
    ::SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  auto text = module->second.m_strings.find(uID);
  if (text == module->second.m_strings.end()) {
    ::SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  // One place is kept for the terminator: with a buffer of 5, "abcdefg" is cut to "abcd" and 4 is
  // returned.
  const size_t n = std::min(text->second.size(), static_cast<size_t>(cchBufferMax - 1));
  std::memcpy(lpBuffer, text->second.data(), n);
  lpBuffer[n] = '\0';
  return static_cast<int>(n);
}
