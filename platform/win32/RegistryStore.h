// The machine's registry: one hierarchical store of keys and values, shared by the Win32 registry
// functions (winreg.h), the kernel's registry routines and the emulated machine, which seeds it.
//
// Keys are addressed by full paths: a root, then subkey names separated by backslashes, e.g.
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ravlin\Parameters
// The roots are HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS and
// HKEY_CURRENT_CONFIG; the short forms HKCR, HKCU, HKLM, HKU, HKCC and the kernel's
// \Registry\Machine (= HKEY_LOCAL_MACHINE) and \Registry\User (= HKEY_USERS) are accepted too.
// Key and value names compare case-insensitively and keep the case they were created with.
//
// The store lives in StateFolder()/registry.txt, a readable text file (see FormatRegistryText).
// It is loaded on first use and reloaded when the file changes: a store's reads see at once what
// any store of this process wrote, and another process's change within a few tens of
// milliseconds (reads of an unchanged file cost no system call). Every change is written back at
// once, atomically, with writers of all processes serialized by a flock on registry.lock beside
// it; a failed write is reported on stderr (once, until a write succeeds again). A damaged or cut
// file is fatal: the machine never starts from, nor writes over, a registry it could not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win32/winreg.h"

struct stat;

namespace platform::registry {

// A value: its name ("" is the key's default value), type and raw bytes.
struct CRegistryValue {
  std::string m_name;
  DWORD m_dwType = REG_NONE;
  std::vector<BYTE> m_data;

  bool operator==(const CRegistryValue&) const = default;
};

// A key: subkeys (kept in case-insensitive order of their names) and values (in the order they
// were first set).
class CRegistryKey {
 public:
  explicit CRegistryKey(std::string name) : m_name(std::move(name)) {}
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  const std::string& Name() const { return m_name; }

  CRegistryKey* FindSubkey(std::string_view name);
  const CRegistryKey* FindSubkey(std::string_view name) const;
  // Returns the subkey, creating it when missing (`created` says which).
  CRegistryKey& CreateSubkey(std::string_view name, bool* created = nullptr);
  // Removes a subkey with everything below it; false when there is none.
  bool RemoveSubkey(std::string_view name);
  size_t SubkeyCount() const { return m_subkeys.size(); }
  // The index-th subkey in enumeration order, nullptr past the end.
  const CRegistryKey* SubkeyAt(size_t index) const;
  std::vector<const CRegistryKey*> Subkeys() const;

  const CRegistryValue* FindValue(std::string_view name) const;
  const std::vector<CRegistryValue>& Values() const { return m_values; }
  // Sets a value; returns false when it already held exactly this type and data.
  bool SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::string_view name);

 private:
  std::string m_name;
  // Compares names as folded to upper case, so a lookup needs no folded copy of the name.
  struct CFoldedLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, std::unique_ptr<CRegistryKey>, CFoldedLess> m_subkeys;  // by folded name
  std::vector<CRegistryValue> m_values;
};

// A key's path: the root's canonical name, then the subkey names.
using CKeyPath = std::vector<std::string>;

// The five roots under one unnamed top key; roots always exist and cannot be deleted.
class CRegistryTree {
 public:
  CRegistryTree();
  CRegistryTree(CRegistryTree&&) = default;
  CRegistryTree& operator=(CRegistryTree&&) = default;

  CRegistryKey& Top() { return *m_top; }
  const CRegistryKey& Top() const { return *m_top; }
  CRegistryKey* Find(const CKeyPath& path);
  const CRegistryKey* Find(const CKeyPath& path) const;
  // Finds a key by its full path (any form ParseKeyPath accepts) without building the path:
  // ERROR_SUCCESS with the key, ERROR_FILE_NOT_FOUND when it is missing, or what ParseKeyPath
  // says of a bad path.
  LSTATUS Find(std::string_view fullPath, const CRegistryKey** key) const;

 private:
  std::unique_ptr<CRegistryKey> m_top;
};

// Case-insensitive comparison of key and value names.
bool NamesEqual(std::string_view a, std::string_view b);

// Keys nest at most this many levels below their root.
inline constexpr size_t kMaxKeyDepth = 512;

// Parses a full key path (root first, in any accepted form). ERROR_INVALID_PARAMETER for an
// empty name, a name over 255 characters or with control characters, or a path more than
// kMaxKeyDepth levels deep; ERROR_FILE_NOT_FOUND for an unknown root.
LSTATUS ParseKeyPath(std::string_view fullPath, CKeyPath* path);
// Appends a relative path ("A\B", a trailing backslash is tolerated, "" appends nothing).
LSTATUS AppendSubkeyPath(std::string_view subkey, CKeyPath* path);
std::string JoinKeyPath(const CKeyPath& path);

// Failure knob (tests): the next RegSetValueEx of the value `name` in the key at `keyPath` (a
// full path in any form ParseKeyPath accepts; names compare without regard to case) fails with
// `error` and changes nothing; ERROR_SUCCESS disarms it. False when the path cannot be parsed.
bool FailNextSetValue(std::string_view keyPath, std::string_view name, LSTATUS error);

// Where a registry file could not be read: "<file>:<line>: <problem>".
struct CRegistryFileError {
  std::string m_file;
  unsigned m_line = 0;  // 0 when the whole file is concerned (it cannot be read)
  std::string m_problem;

  std::string Message() const;
};

// The registry file, e.g.
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kelvar]
//   @="the default value"
//   "Count"=dword:00000001
//   "Text"="quote \" backslash \\ tab \t byte \x01"
//   "Blob"=hex:01,02,ff
//   "List"=multi:"a","b"
//   "Path"=expand:"%SystemRoot%"
//   "Other"=hex(0):
// Every key below a root gets a header (empty keys too); a root only when it has values.
// Strings are written in the readable forms only when the bytes are exactly what that form
// stands for (NUL-terminated, no NUL inside, a DWORD of 4 bytes); anything else is written as
// hex(<type>), so every value survives exactly. Lines starting with ';' are comments. The last
// line is the end marker: a file without it (cut short by a full disk, a crash or a copy) is
// refused, naming its last line. Keys nested deeper than kMaxKeyDepth are refused.
inline constexpr std::string_view kRegistryEndMarker = "; end of the registry";
// The first line of the files this store writes, and that of the files earlier builds wrote
// (without the end marker: they are read as they are and written in the new form at the next
// save, so a machine's state from before survives the update).
inline constexpr std::string_view kRegistryHeader = "; The emulated machine's registry, with an end marker.";
inline constexpr std::string_view kRegistryUnmarkedHeader = "; The emulated machine's registry.";
std::string FormatRegistryText(const CRegistryTree& tree);
// Parses a registry file's text into `tree` (which is replaced). On failure returns false and
// says where; `fileName` is only used in the error.
bool ParseRegistryText(std::string_view text, std::string_view fileName, CRegistryTree* tree,
                       CRegistryFileError* error);
// Reads and parses a registry file; a missing file is an empty registry.
bool LoadRegistryFile(const std::filesystem::path& file, CRegistryTree* tree,
                      CRegistryFileError* error);

// A registry kept in a file. All members are thread-safe.
class CRegistryStore {
 public:
  // The machine's registry, StateFolder()/registry.txt.
  static CRegistryStore& Machine();

  // A store over `file`, locked through the .lock file beside it (registry.txt ->
  // registry.lock). Nothing is read until first use.
  explicit CRegistryStore(std::filesystem::path file);
  ~CRegistryStore();
  CRegistryStore(const CRegistryStore&) = delete;
  CRegistryStore& operator=(const CRegistryStore&) = delete;

  const std::filesystem::path& File() const { return m_file; }

  // (Re)loads the file now and returns what is wrong with it instead of failing the process
  // (every other member calls FatalError on a damaged file).
  bool Load(CRegistryFileError* error);

  // Path-based access. Missing keys or values give ERROR_FILE_NOT_FOUND, a bad path
  // ERROR_INVALID_PARAMETER, a failed write of the file ERROR_CANTWRITE (the change is then
  // dropped: the store goes back to what the file holds).
  LSTATUS CreateKey(std::string_view path, bool* created = nullptr);
  // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, and for a root).
  LSTATUS DeleteKey(std::string_view path);
  // Deletes a key with everything below it (not a root).
  LSTATUS DeleteTree(std::string_view path);
  bool KeyExists(std::string_view path);
  LSTATUS EnumKeys(std::string_view path, std::vector<std::string>* names);
  LSTATUS EnumValues(std::string_view path, std::vector<CRegistryValue>* values);
  LSTATUS GetValue(std::string_view path, std::string_view name, CRegistryValue* value);
  // Sets a value, creating the key (and its parents) when missing.
  LSTATUS SetValue(std::string_view path, std::string_view name, DWORD type,
                   std::span<const BYTE> data);
  LSTATUS DeleteValue(std::string_view path, std::string_view name);

  // Typed helpers over GetValue/SetValue. Strings are stored with their terminating NUL; a
  // REG_MULTI_SZ as each string with its NUL, then one more NUL.
  LSTATUS SetDword(std::string_view path, std::string_view name, DWORD value);
  LSTATUS SetString(std::string_view path, std::string_view name, std::string_view value,
                    DWORD type = REG_SZ);
  LSTATUS SetMultiString(std::string_view path, std::string_view name,
                         const std::vector<std::string>& values);
  // nullopt when the value is missing or not of the type (REG_SZ or REG_EXPAND_SZ for strings).
  std::optional<DWORD> GetDword(std::string_view path, std::string_view name);
  std::optional<std::string> GetString(std::string_view path, std::string_view name);

  // Lower level, for handle-based callers (the Win32 functions, the kernel's Zw* routines):
  // runs `fn` on the current tree under the store's lock, after picking up another process's
  // changes. Modify also holds the cross-process lock, and writes the file when `fn` succeeds
  // and set `changed`.
  LSTATUS Read(const std::function<LSTATUS(const CRegistryTree&)>& fn);
  LSTATUS Modify(const std::function<LSTATUS(CRegistryTree&, bool& changed)>& fn);

 private:
  struct CFileIdentity {
    bool m_bExists = false;
    unsigned long long m_dev = 0, m_ino = 0, m_size = 0;
    long long m_mtimeSec = 0, m_mtimeNsec = 0;
    bool operator==(const CFileIdentity&) const = default;
  };

  static CFileIdentity IdentityOf(const struct stat& st);
  // Runs `fn` on the current tree under the store's lock (what Read does, without a
  // std::function: the hot read paths call it).
  template <typename F>
  LSTATUS ReadTree(F&& fn) {
    std::lock_guard<std::mutex> guard(m_lock);
    RefreshOrDie();
    return fn(m_tree);
  }
  // The key at a full path (or that there is none), remembered until the tree changes: the
  // driver reads the same few keys for every touch point. Called under m_lock.
  LSTATUS FindKeyLocked(std::string_view path, const CRegistryKey** key);
  struct CPathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };
  bool RefreshLocked(CRegistryFileError* error, bool force = false);
  void RefreshOrDie(bool force = false);
  LSTATUS WriteLocked();
  void HoldFile(int fd);

  const std::filesystem::path m_file;
  const std::filesystem::path m_lockFile;
  std::mutex m_lock;
  CRegistryTree m_tree;
  bool m_bLoaded = false;
  CFileIdentity m_identity;
  std::unordered_map<std::string, const CRegistryKey*, CPathHash, std::equal_to<>> m_foundKeys;
  uint64_t m_seenGeneration = 0;
  std::chrono::steady_clock::time_point m_nextCheck;
  int m_lockFd = -1;
  int m_heldFd = -1;
};

}  // namespace platform::registry
