// The registry's keys, paths and the file-backed store shared by all users of the registry.
#include "platform/win32/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/AtomicFile.h"
#include "platform/base/Fatal.h"
#include "platform/base/StateFolder.h"

namespace platform::registry {
namespace {

constexpr size_t kMaxKeyNameLength = 255;

// Bumped by every write of any store of this process: a reader that sees the number it saw last
// knows that no store of this process has changed a file since.
std::atomic<uint64_t> g_writeGeneration{1};
// How often a reader looks at the file for a change made by another process.
constexpr auto kOutsideChangeCheck = std::chrono::milliseconds(20);
// The registry file: a regular file of at most 16 MiB (the machine's hold a few hundred KiB).
constexpr size_t kRegistryFileMaxBytes = size_t{16} << 20;
constexpr const char* kRegistryFileWhat = "the registry file";

// Names are folded to upper case, so subkeys enumerate in the platform's order.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

struct CRootName {
  const char* m_canonical;
  const char* m_short;
};
constexpr CRootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"},
    {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_USERS", "HKU"},
    {"HKEY_CURRENT_CONFIG", "HKCC"},
};

const char* CanonicalRoot(std::string_view name) {
  for (const auto& root : kRoots)
    if (NamesEqual(name, root.m_canonical) || NamesEqual(name, root.m_short)) return root.m_canonical;
  return nullptr;
}

// Splits "first\rest" into its first name and what follows the backslash.
std::pair<std::string_view, std::string_view> SplitFirst(std::string_view path) {
  size_t pos = path.find('\\');
  if (pos == std::string_view::npos) return {path, {}};
  return {path.substr(0, pos), path.substr(pos + 1)};
}

bool ValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyNameLength) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Walks `path` from the top, creating missing keys; `changed` is set when one was created.
CRegistryKey* CreatePath(CRegistryTree& tree, const CKeyPath& path, bool& changed) {
  CRegistryKey* key = tree.Find(CKeyPath{path.front()});
  if (!key) return nullptr;
  for (size_t i = 1; i < path.size(); ++i) {
    bool created = false;
    key = &key->CreateSubkey(path[i], &created);
    changed |= created;
  }
  return key;
}

// Flock held for the life of the guard; a store whose lock file cannot be opened (a read-only
// folder) works without it, and its writes fail anyway.
class CFileLock {
 public:
  explicit CFileLock(int fd) : m_fd(fd) {
    if (m_fd < 0) return;
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~CFileLock() {
    if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
  }
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;

 private:
  int m_fd;
};

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// ---- CRegistryKey ----

bool CRegistryKey::CFoldedLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

CRegistryKey* CRegistryKey::FindSubkey(std::string_view name) {
  auto it = m_subkeys.find(name);
  return it == m_subkeys.end() ? nullptr : it->second.get();
}

const CRegistryKey* CRegistryKey::FindSubkey(std::string_view name) const {
  auto it = m_subkeys.find(name);
  return it == m_subkeys.end() ? nullptr : it->second.get();
}

CRegistryKey& CRegistryKey::CreateSubkey(std::string_view name, bool* created) {
  auto [it, inserted] = m_subkeys.try_emplace(Fold(name));
  if (inserted) it->second = std::make_unique<CRegistryKey>(std::string(name));
  if (created) *created = inserted;
  return *it->second;
}

bool CRegistryKey::RemoveSubkey(std::string_view name) {
  auto it = m_subkeys.find(name);
  if (it == m_subkeys.end()) return false;
  m_subkeys.erase(it);
  return true;
}

const CRegistryKey* CRegistryKey::SubkeyAt(size_t index) const {
  if (index >= m_subkeys.size()) return nullptr;
  return std::next(m_subkeys.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
}

std::vector<const CRegistryKey*> CRegistryKey::Subkeys() const {
  std::vector<const CRegistryKey*> keys;
  keys.reserve(m_subkeys.size());
  for (const auto& [folded, key] : m_subkeys) keys.push_back(key.get());
  return keys;
}

const CRegistryValue* CRegistryKey::FindValue(std::string_view name) const {
  for (const auto& value : m_values)
    if (NamesEqual(value.m_name, name)) return &value;
  return nullptr;
}

bool CRegistryKey::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
  for (auto& value : m_values) {
    if (!NamesEqual(value.m_name, name)) continue;
    if (value.m_dwType == type && value.m_data == data) return false;
    value.m_dwType = type;
    value.m_data = std::move(data);
    return true;
  }
  m_values.push_back(CRegistryValue{std::string(name), type, std::move(data)});
  return true;
}

bool CRegistryKey::RemoveValue(std::string_view name) {
  auto it = std::find_if(m_values.begin(), m_values.end(),
                         [&](const CRegistryValue& v) { return NamesEqual(v.m_name, name); });
  if (it == m_values.end()) return false;
  m_values.erase(it);
  return true;
}

// ---- CRegistryTree ----

CRegistryTree::CRegistryTree() : m_top(std::make_unique<CRegistryKey>("")) {
  for (const auto& root : kRoots) m_top->CreateSubkey(root.m_canonical);
}

CRegistryKey* CRegistryTree::Find(const CKeyPath& path) {
  CRegistryKey* key = m_top.get();
  for (const auto& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return path.empty() ? nullptr : key;
}

const CRegistryKey* CRegistryTree::Find(const CKeyPath& path) const {
  return const_cast<CRegistryTree*>(this)->Find(path);
}

// ---- paths ----

namespace {

// The canonical root of a full path and what follows it.
LSTATUS SplitRoot(std::string_view fullPath, const char** root, std::string_view* rest) {
  if (!fullPath.empty() && fullPath.front() == '\\') {
    // The kernel's form: \Registry\Machine\... or \Registry\User\...
    auto [registry, afterRegistry] = SplitFirst(fullPath.substr(1));
    auto [hive, afterHive] = SplitFirst(afterRegistry);
    if (!NamesEqual(registry, "Registry")) return ERROR_FILE_NOT_FOUND;
    if (NamesEqual(hive, "Machine")) {
      *root = "HKEY_LOCAL_MACHINE";
    } else if (NamesEqual(hive, "User")) {
      *root = "HKEY_USERS";
    } else {
      return ERROR_FILE_NOT_FOUND;
    }
    *rest = afterHive;
  } else {
    auto [first, afterFirst] = SplitFirst(fullPath);
    *root = CanonicalRoot(first);
    if (!*root) return ERROR_FILE_NOT_FOUND;
    *rest = afterFirst;
  }
  return ERROR_SUCCESS;
}

// Checks the subkey names of a relative path (a trailing backslash tolerated) and calls `each`
// with every name; `depth` is the number of levels already below the root.
template <typename F>
LSTATUS ForEachSubkeyName(std::string_view subkey, size_t depth, F&& each) {
  if (!subkey.empty() && subkey.back() == '\\') subkey.remove_suffix(1);
  if (subkey.empty()) return ERROR_SUCCESS;
  for (;;) {
    auto [name, rest] = SplitFirst(subkey);
    if (!ValidKeyName(name)) return ERROR_INVALID_PARAMETER;
    if (++depth > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    each(name);
    if (name.size() == subkey.size()) return ERROR_SUCCESS;
    subkey = rest;
  }
}

}  // namespace

LSTATUS ParseKeyPath(std::string_view fullPath, CKeyPath* path) {
  path->clear();
  const char* root = nullptr;
  std::string_view rest;
  if (LSTATUS status = SplitRoot(fullPath, &root, &rest)) return status;
  path->push_back(root);
  return AppendSubkeyPath(rest, path);
}

LSTATUS CRegistryTree::Find(std::string_view fullPath, const CRegistryKey** key) const {
  const char* root = nullptr;
  std::string_view rest;
  *key = nullptr;
  if (LSTATUS status = SplitRoot(fullPath, &root, &rest)) return status;
  if (LSTATUS status = ForEachSubkeyName(rest, 0, [](std::string_view) {})) return status;
  const CRegistryKey* found = m_top->FindSubkey(root);
  ForEachSubkeyName(rest, 0, [&](std::string_view name) {
    if (found) found = found->FindSubkey(name);
  });
  *key = found;
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS AppendSubkeyPath(std::string_view subkey, CKeyPath* path) {
  CKeyPath added;
  const size_t depth = path->empty() ? 0 : path->size() - 1;
  if (LSTATUS status = ForEachSubkeyName(subkey, depth, [&](std::string_view name) { added.emplace_back(name); }))
    return status;
  path->insert(path->end(), added.begin(), added.end());
  return ERROR_SUCCESS;
}

std::string JoinKeyPath(const CKeyPath& path) {
  std::string joined;
  for (const auto& name : path) {
    if (!joined.empty()) joined += '\\';
    joined += name;
  }
  return joined;
}

std::string CRegistryFileError::Message() const {
  if (m_line == 0) return m_file + ": " + m_problem;
  return m_file + ":" + std::to_string(m_line) + ": " + m_problem;
}

bool LoadRegistryFile(const std::filesystem::path& file, CRegistryTree* tree,
                      CRegistryFileError* error) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) {
    *tree = CRegistryTree();
    return true;
  }
  std::string problem;
  const std::optional<std::string> text = ReadWholeFile(file, &problem, kRegistryFileMaxBytes, kRegistryFileWhat);
  if (!text) {
    if (error) *error = {file.string(), 0, problem};
    return false;
  }
  return ParseRegistryText(*text, file.string(), tree, error);
}

// ---- CRegistryStore ----

CRegistryStore& CRegistryStore::Machine() {
  // Never destroyed: programs may still use the registry from static destructors.
  static CRegistryStore* store = new CRegistryStore(StateFolder() / "registry.txt");
  return *store;
}

CRegistryStore::CRegistryStore(std::filesystem::path file)
    : m_file(std::move(file)), m_lockFile(std::filesystem::path(m_file).replace_extension(".lock")) {}

CRegistryStore::~CRegistryStore() {
  if (m_lockFd >= 0) ::close(m_lockFd);
  HoldFile(-1);
}

CRegistryStore::CFileIdentity CRegistryStore::IdentityOf(const struct stat& st) {
  return CFileIdentity{true,
                       static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino),
                       static_cast<unsigned long long>(st.st_size),
                       static_cast<long long>(st.st_mtim.tv_sec),
                       static_cast<long long>(st.st_mtim.tv_nsec)};
}

// Keeps the file last read or written open, so that its inode cannot be reused by a later
// version of the file while this store compares identities against it.
void CRegistryStore::HoldFile(int fd) {
  if (m_heldFd >= 0) ::close(m_heldFd);
  m_heldFd = fd;
}

bool CRegistryStore::Load(CRegistryFileError* error) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bLoaded = false;
  return RefreshLocked(error, true);
}

// Picks up the file when it is not the one this store last read or wrote. The file is opened
// once and identified by that descriptor, so the identity always matches the text read. Unless
// `force`d, a store that has read the file trusts what it holds while no store of this process
// has written since and the last look at the file is recent: a read then costs no system call.
bool CRegistryStore::RefreshLocked(CRegistryFileError* error, bool force) {
  auto fail = [&](const char* what) {
    if (error) *error = {m_file.string(), 0, std::string(what) + ": " + std::strerror(errno)};
    return false;
  };
  const uint64_t generation = g_writeGeneration.load(std::memory_order_acquire);
  const auto now = std::chrono::steady_clock::now();
  if (m_bLoaded && !force && generation == m_seenGeneration && now < m_nextCheck) return true;
  m_seenGeneration = generation;
  m_nextCheck = now + kOutsideChangeCheck;
  // Nothing changed, the common case: one stat of the path answers it without opening the file.
  if (m_bLoaded) {
    struct stat current {};
    if (::stat(m_file.c_str(), &current) == 0) {
      if (m_identity.m_bExists && m_identity == IdentityOf(current)) return true;
    } else if (errno == ENOENT && !m_identity.m_bExists) {
      return true;
    }
  }
  // Without blocking: a FIFO in the file's place is refused, not waited on.
  int fd = ::open(m_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return fail("cannot open");
    if (!m_bLoaded || m_identity.m_bExists) {
      m_tree = CRegistryTree();
      m_foundKeys.clear();
      m_identity = CFileIdentity{};
      m_bLoaded = true;
      HoldFile(-1);
    }
    return true;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return fail("cannot stat");
  }
  const CFileIdentity identity = IdentityOf(st);
  if (m_bLoaded && identity == m_identity) {
    ::close(fd);
    return true;
  }
  std::string text, problem;
  if (!ReadWholeRegularFile(fd, kRegistryFileMaxBytes, kRegistryFileWhat, &text, &problem)) {
    ::close(fd);
    if (error) *error = {m_file.string(), 0, problem};
    return false;
  }
  CRegistryTree tree;
  if (!ParseRegistryText(text, m_file.string(), &tree, error)) {
    ::close(fd);
    return false;
  }
  m_tree = std::move(tree);
  m_foundKeys.clear();
  m_identity = identity;
  m_bLoaded = true;
  HoldFile(fd);
  return true;
}

void CRegistryStore::RefreshOrDie(bool force) {
  CRegistryFileError error;
  if (!RefreshLocked(&error, force)) StateFileDamaged(m_file, error.Message());
}

// Writes the tree; on failure the change is dropped by going back to the file, and the failure
// is reported (once, until a write succeeds again).
LSTATUS CRegistryStore::WriteLocked() {
  std::string problem;
  if (!WriteFileAtomically(m_file, FormatRegistryText(m_tree), &problem)) {
    ReportStateNotSaved(m_file, "the registry", problem);
    m_bLoaded = false;
    RefreshOrDie(true);
    return ERROR_CANTWRITE;
  }
  NoteStateSaved(m_file);
  m_seenGeneration = g_writeGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Writers hold the cross-process lock, so the file now is the one just written.
  int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    m_bLoaded = false;
    return ERROR_SUCCESS;
  }
  HoldFile(fd);
  m_identity = IdentityOf(st);
  return ERROR_SUCCESS;
}

LSTATUS CRegistryStore::Read(const std::function<LSTATUS(const CRegistryTree&)>& fn) {
  std::lock_guard<std::mutex> guard(m_lock);
  RefreshOrDie();
  return fn(m_tree);
}

LSTATUS CRegistryStore::Modify(const std::function<LSTATUS(CRegistryTree&, bool& changed)>& fn) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_lockFd < 0) m_lockFd = ::open(m_lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  CFileLock fileLock(m_lockFd);
  RefreshOrDie(true);  // a change is made to what the file holds now
  bool changed = false;
  m_foundKeys.clear();  // keys may go away
  LSTATUS status = fn(m_tree, changed);
  if (changed) {
    LSTATUS written = WriteLocked();
    if (written != ERROR_SUCCESS) status = written;
  }
  return status;
}

// ---- path-based access ----

LSTATUS CRegistryStore::CreateKey(std::string_view path, bool* created) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  bool wasCreated = false;
  LSTATUS status = Modify([&](CRegistryTree& tree, bool& changed) {
    CreatePath(tree, keyPath, changed);
    wasCreated = changed;
    return ERROR_SUCCESS;
  });
  if (created) *created = status == ERROR_SUCCESS && wasCreated;
  return status;
}

LSTATUS CRegistryStore::DeleteKey(std::string_view path) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  if (keyPath.size() == 1) return ERROR_ACCESS_DENIED;
  return Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* parent = tree.Find(CKeyPath(keyPath.begin(), keyPath.end() - 1));
    const CRegistryKey* key = parent ? parent->FindSubkey(keyPath.back()) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (key->SubkeyCount() > 0) return ERROR_ACCESS_DENIED;
    changed = parent->RemoveSubkey(keyPath.back());
    return ERROR_SUCCESS;
  });
}

LSTATUS CRegistryStore::DeleteTree(std::string_view path) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  if (keyPath.size() == 1) return ERROR_ACCESS_DENIED;
  return Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* parent = tree.Find(CKeyPath(keyPath.begin(), keyPath.end() - 1));
    changed = parent && parent->RemoveSubkey(keyPath.back());
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS CRegistryStore::FindKeyLocked(std::string_view path, const CRegistryKey** key) {
  if (auto it = m_foundKeys.find(path); it != m_foundKeys.end()) {
    *key = it->second;
    return *key ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  LSTATUS status = m_tree.Find(path, key);
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
    if (m_foundKeys.size() >= 256) m_foundKeys.clear();
    m_foundKeys.emplace(path, *key);  // a missing key as nullptr
  }
  return status;
}

bool CRegistryStore::KeyExists(std::string_view path) {
  return ReadTree([&](const CRegistryTree&) {
           const CRegistryKey* key = nullptr;
           return FindKeyLocked(path, &key);
         }) == ERROR_SUCCESS;
}

LSTATUS CRegistryStore::EnumKeys(std::string_view path, std::vector<std::string>* names) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  names->clear();
  return Read([&](const CRegistryTree& tree) -> LSTATUS {
    const CRegistryKey* key = tree.Find(keyPath);
    if (!key) return ERROR_FILE_NOT_FOUND;
    for (const CRegistryKey* sub : key->Subkeys()) names->push_back(sub->Name());
    return ERROR_SUCCESS;
  });
}

LSTATUS CRegistryStore::EnumValues(std::string_view path, std::vector<CRegistryValue>* values) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  values->clear();
  return Read([&](const CRegistryTree& tree) -> LSTATUS {
    const CRegistryKey* key = tree.Find(keyPath);
    if (!key) return ERROR_FILE_NOT_FOUND;
    *values = key->Values();
    return ERROR_SUCCESS;
  });
}

LSTATUS CRegistryStore::GetValue(std::string_view path, std::string_view name,
                                 CRegistryValue* value) {
  return ReadTree([&](const CRegistryTree&) -> LSTATUS {
    const CRegistryKey* key = nullptr;
    if (LSTATUS status = FindKeyLocked(path, &key)) return status;
    const CRegistryValue* found = key->FindValue(name);
    if (!found) return ERROR_FILE_NOT_FOUND;
    *value = *found;
    return ERROR_SUCCESS;
  });
}

LSTATUS CRegistryStore::SetValue(std::string_view path, std::string_view name, DWORD type,
                                 std::span<const BYTE> data) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  return Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* key = CreatePath(tree, keyPath, changed);
    changed |= key->SetValue(name, type, std::vector<BYTE>(data.begin(), data.end()));
    return ERROR_SUCCESS;
  });
}

LSTATUS CRegistryStore::DeleteValue(std::string_view path, std::string_view name) {
  CKeyPath keyPath;
  if (LSTATUS status = ParseKeyPath(path, &keyPath)) return status;
  return Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* key = tree.Find(keyPath);
    changed = key && key->RemoveValue(name);
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS CRegistryStore::SetDword(std::string_view path, std::string_view name, DWORD value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                         static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return SetValue(path, name, REG_DWORD, bytes);
}

LSTATUS CRegistryStore::SetString(std::string_view path, std::string_view name,
                                  std::string_view value, DWORD type) {
  std::vector<BYTE> bytes(value.begin(), value.end());
  bytes.push_back(0);
  return SetValue(path, name, type, bytes);
}

LSTATUS CRegistryStore::SetMultiString(std::string_view path, std::string_view name,
                                       const std::vector<std::string>& values) {
  std::vector<BYTE> bytes;
  for (const auto& value : values) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
  }
  bytes.push_back(0);
  return SetValue(path, name, REG_MULTI_SZ, bytes);
}

std::optional<DWORD> CRegistryStore::GetDword(std::string_view path, std::string_view name) {
  CRegistryValue value;
  if (GetValue(path, name, &value) != ERROR_SUCCESS || value.m_dwType != REG_DWORD ||
      value.m_data.size() != 4)
    return std::nullopt;
  const auto& d = value.m_data;
  return static_cast<DWORD>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24));
}

std::optional<std::string> CRegistryStore::GetString(std::string_view path,
                                                     std::string_view name) {
  CRegistryValue value;
  if (GetValue(path, name, &value) != ERROR_SUCCESS ||
      (value.m_dwType != REG_SZ && value.m_dwType != REG_EXPAND_SZ))
    return std::nullopt;
  // Up to the first NUL; a string stored without one is taken whole.
  std::string text(value.m_data.begin(), value.m_data.end());
  return text.substr(0, text.find('\0'));
}

}  // namespace platform::registry
