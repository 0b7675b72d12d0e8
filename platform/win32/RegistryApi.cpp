// The Win32 registry functions over the machine's registry store. An HKEY is a handle of this
// module (not a kernel handle): it remembers the key's path and the access it was opened with.
// A key deleted while open is noticed by its path being gone (ERROR_KEY_DELETED).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/win32/RegistryStore.h"
#include "win32/winreg.h"

using platform::registry::AppendSubkeyPath;
using platform::registry::CKeyPath;
using platform::registry::CRegistryKey;
using platform::registry::CRegistryStore;
using platform::registry::CRegistryTree;
using platform::registry::CRegistryValue;

namespace {

// What a handle stands for: a path, not a pointer into the tree. Each call looks the path up
// again, so a handle whose key was deleted starts working again once a key exists at the same
// path.
struct CKeyHandle {
  CKeyPath m_path;
  REGSAM m_access = 0;
};

// Guards g_handles and g_nextHandle. It is held only for the table access itself and released
// before the store is entered, so the two locks do not nest.
std::mutex g_handleLock;
std::unordered_map<ULONG_PTR, CKeyHandle> g_handles;
ULONG_PTR g_nextHandle = 0x1000;  // never reused, so a closed handle stays invalid

// Gives the first path component for a predefined key. nullptr means the value must be looked up
// in g_handles instead.
const char* PredefinedRoot(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (hKey == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (hKey == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (hKey == HKEY_USERS) return "HKEY_USERS";
  if (hKey == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  return nullptr;
}

// Predefined keys have no table entry, so they get a one-component path and full access. Other
// handles are copied out under the lock, which lets a call in progress finish even if another
// thread closes the handle meanwhile.
LSTATUS ResolveHandle(HKEY hKey, CKeyHandle* handle) {
  if (const char* root = PredefinedRoot(hKey)) {
    *handle = CKeyHandle{CKeyPath{root}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto it = g_handles.find(reinterpret_cast<ULONG_PTR>(hKey));
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  *handle = it->second;
  return ERROR_SUCCESS;
}

// Resolves the handle and checks that it was opened with `needed`.
LSTATUS ResolveHandle(HKEY hKey, REGSAM needed, CKeyHandle* handle) {
  if (LSTATUS status = ResolveHandle(hKey, handle)) return status;
  // All the needed bits must be present. A handle opened with KEY_READ holds KEY_QUERY_VALUE but
  // not KEY_SET_VALUE, so RegQueryValueExA accepts it and RegSetValueExA gets ERROR_ACCESS_DENIED.
  return (handle->m_access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Callers make sure the key exists and pass the access through KeyAccess first; nothing is checked
// here. The caller's handle must be given back with RegCloseKey, or its entry stays in the table.
HKEY NewHandle(CKeyPath path, REGSAM access) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  ULONG_PTR value = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(value, CKeyHandle{std::move(path), access});
  return reinterpret_cast<HKEY>(value);
}

// Generic rights map to the key rights; the WOW64 view flags are dropped.
REGSAM KeyAccess(REGSAM sam) {
  // Without this the view flags would stay in the stored access: KEY_READ | KEY_WOW64_64KEY is
  // 0x20119 and becomes 0x20019. A request of 0 stays 0, so the key opens but a later query
  // through the handle is denied.
  REGSAM access = sam & ~static_cast<REGSAM>(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
  return access;
}

CRegistryStore& Store() { return CRegistryStore::Machine(); }

// The armed knob of FailNextSetValue.
struct CFailingSet {
  CKeyPath m_path;
  std::string m_name;
  LSTATUS m_error = ERROR_SUCCESS;
};
std::mutex g_failLock;
// At most one failure is armed at a time; arming another replaces it.
std::optional<CFailingSet> g_failNextSet;

bool SamePath(const CKeyPath& a, const CKeyPath& b) {
  // The sizes are compared first because std::equal with three iterators would read past the end
  // of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), platform::registry::NamesEqual);
}

// The error the knob gives this set, once; ERROR_SUCCESS when it does not apply.
LSTATUS TakeSetFailure(const CKeyPath& path, std::string_view name) {
  std::lock_guard<std::mutex> guard(g_failLock);
  // A set of another key or another value leaves the knob armed for the one it was meant for.
  if (!g_failNextSet || !SamePath(g_failNextSet->m_path, path) ||
      !platform::registry::NamesEqual(g_failNextSet->m_name, name))
    return ERROR_SUCCESS;
  // Copied out before reset() destroys the object that holds it.
  const LSTATUS error = g_failNextSet->m_error;
  g_failNextSet.reset();
  return error;
}

DWORD Size(size_t size) { return static_cast<DWORD>(size); }

// Copies a name into a caller's buffer of *cch characters (room for the NUL included).
LSTATUS CopyName(const std::string& name, LPSTR buffer, LPDWORD cch) {
  // The NUL needs room too: "Run" has 3 characters, so *cch must be at least 4. With 3 the call
  // fails and *cch is left as it was.
  if (name.size() >= *cch) return ERROR_MORE_DATA;
  // Copies the NUL as well, while the count handed back below leaves it out: "Run" writes 4 bytes
  // and reports 3.
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *cch = Size(name.size());
  return ERROR_SUCCESS;
}

// Copies value data into a caller's buffer of *cb bytes; a NULL buffer asks only for the size.
LSTATUS CopyData(const CRegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD cb) {
  // Written before the size check, so the caller learns the type even when the buffer is too
  // small.
  if (type) *type = value.m_dwType;
  // Callers have already refused data without cb, so cb can be read here. For a 10-byte value and
  // a 4-byte buffer, nothing is copied, *cb becomes 10 and the caller can retry with that size.
  if (data && *cb < value.m_data.size()) {
    *cb = Size(value.m_data.size());
    return ERROR_MORE_DATA;
  }
  if (data && !value.m_data.empty()) std::memcpy(data, value.m_data.data(), value.m_data.size());
  // cb may be null when data is null too: such a call asks only for the type, or whether the value
  // exists.
  if (cb) *cb = Size(value.m_data.size());
  return ERROR_SUCCESS;
}

// Keys have no class strings: a class buffer gets an empty one.
LSTATUS EmptyClass(LPSTR lpClass, LPDWORD lpcchClass) {
  if (lpClass) {
    if (!lpcchClass) return ERROR_INVALID_PARAMETER;
    // Even an empty class needs one character for its NUL.
    if (*lpcchClass < 1) return ERROR_MORE_DATA;
    lpClass[0] = '\0';
  }
  if (lpcchClass) *lpcchClass = 0;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                             PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  CKeyHandle parent;
  if (LSTATUS status = ResolveHandle(hKey, &parent)) return status;
  CKeyPath path = parent.m_path;
  // A subkey name that cannot be parsed counts as not found here, whereas RegCreateKeyExA passes
  // on the parser's own error.
  if (lpSubKey && AppendSubkeyPath(lpSubKey, &path) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  LSTATUS status = Store().Read([&](const CRegistryTree& tree) -> LSTATUS {
    // The handle's own key is checked first, so that a deleted parent is told apart from a subkey
    // that does not exist.
    if (!tree.Find(parent.m_path)) return ERROR_KEY_DELETED;
    return tree.Find(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  // The handle is made only after the lookup succeeds; on failure *phkResult stays null. A null
  // lpSubKey gives a second, independent handle to the same key, with its own access.
  if (status == ERROR_SUCCESS) *phkResult = NewHandle(std::move(path), KeyAccess(samDesired));
  return status;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                               DWORD /*dwOptions*/, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  CKeyHandle parent;
  if (LSTATUS status = ResolveHandle(hKey, &parent)) return status;
  CKeyPath path = parent.m_path;
  if (LSTATUS status = AppendSubkeyPath(lpSubKey, &path)) return status;
  bool created = false;
  LSTATUS status = Store().Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* key = tree.Find(parent.m_path);
    if (!key) return ERROR_KEY_DELETED;
    // Walks only the components below the handle's key. With 2 components in the parent's path and
    // 4 in the full one, it visits indexes 2 and 3, opening each level that exists and creating
    // each that does not. A denial can come only at the first missing level, so it leaves no
    // partly created path behind.
    for (size_t i = parent.m_path.size(); i < path.size(); ++i) {
      CRegistryKey* sub = key->FindSubkey(path[i]);
      if (!sub) {
        // Creating below the handle's key needs the right to; the keys created then are ours.
        if (!created && !(parent.m_access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        sub = &key->CreateSubkey(path[i]);
        // Stays false when every level existed, so a plain open reports no change to the store.
        created = changed = true;
      }
      key = sub;
    }
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  *phkResult = NewHandle(std::move(path), KeyAccess(samDesired));
  // One new level is enough for REG_CREATED_NEW_KEY, even if the levels above it were there
  // before.
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handleLock);
  // erase returns 0 for an unknown value, so closing a handle twice gives ERROR_INVALID_HANDLE the
  // second time. The key itself is not touched.
  return g_handles.erase(reinterpret_cast<ULONG_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Every change is in the file already.
LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  CKeyHandle handle;
  // Checks the handle alone; the key behind it is not looked up, so a deleted key still gives
  // ERROR_SUCCESS.
  return ResolveHandle(hKey, &handle);
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  CKeyHandle parent;
  if (LSTATUS status = ResolveHandle(hKey, &parent)) return status;
  CKeyPath path = parent.m_path;
  if (AppendSubkeyPath(lpSubKey, &path) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  if (path.size() == 1) return ERROR_ACCESS_DENIED;  // a root
  return Store().Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    if (!tree.Find(parent.m_path)) return ERROR_KEY_DELETED;
    // The key that directly holds the one to delete. It lies below the handle's key when lpSubKey
    // names more than one level.
    CRegistryKey* owner = tree.Find(CKeyPath(path.begin(), path.end() - 1));
    const CRegistryKey* key = owner ? owner->FindSubkey(path.back()) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    // Deletion is not recursive: the caller must remove the subkeys first, deepest ones before
    // their parents.
    if (key->SubkeyCount() > 0) return ERROR_ACCESS_DENIED;
    changed = owner->RemoveSubkey(path.back());
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  CKeyHandle handle;
  if (LSTATUS status = ResolveHandle(hKey, KEY_QUERY_VALUE, &handle)) return status;
  // Data without a size is refused because the copy would have no bound. Both may be null.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return Store().Read([&](const CRegistryTree& tree) -> LSTATUS {
    const CRegistryKey* key = tree.Find(handle.m_path);
    if (!key) return ERROR_KEY_DELETED;
    const CRegistryValue* value = key->FindValue(lpValueName ? lpValueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Copied inside the callback, since value refers to data owned by the tree.
    return CopyData(*value, lpType, lpData, lpcbData);
  });
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
  CKeyHandle handle;
  if (LSTATUS status = ResolveHandle(hKey, KEY_SET_VALUE, &handle)) return status;
  if (!lpData && cbData > 0) return ERROR_NOACCESS;
  // Asked after the handle and argument checks, so a call they refuse does not use up the knob. It
  // comes before the store is entered, so an injected failure leaves the old value in place.
  if (LSTATUS failure = TakeSetFailure(handle.m_path, lpValueName ? lpValueName : "")) return failure;
  // Null data, which implies a zero count here, gives an empty vector. The callback below moves
  // the vector away, so it must run no more than once.
  std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
  return Store().Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* key = tree.Find(handle.m_path);
    if (!key) return ERROR_KEY_DELETED;
    changed = key->SetValue(lpValueName ? lpValueName : "", dwType, std::move(data));
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  CKeyHandle handle;
  if (LSTATUS status = ResolveHandle(hKey, KEY_SET_VALUE, &handle)) return status;
  return Store().Modify([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
    CRegistryKey* key = tree.Find(handle.m_path);
    if (!key) return ERROR_KEY_DELETED;
    changed = key->RemoveValue(lpValueName ? lpValueName : "");
    // Here the change flag is also the answer: nothing removed means that no such value existed.
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
  CKeyHandle handle;
  if (LSTATUS status = ResolveHandle(hKey, KEY_ENUMERATE_SUB_KEYS, &handle)) return status;
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  return Store().Read([&](const CRegistryTree& tree) -> LSTATUS {
    const CRegistryKey* key = tree.Find(handle.m_path);
    if (!key) return ERROR_KEY_DELETED;
    const CRegistryKey* sub = key->SubkeyAt(dwIndex);
    if (!sub) return ERROR_NO_MORE_ITEMS;
    // On success *lpcchName holds the name's length, so a caller looping over indexes must set it
    // back to the buffer size each time. Left at 3 after "Run", it would make a next name of 3 or
    // more characters fail with ERROR_MORE_DATA.
    if (LSTATUS status = CopyName(sub->Name(), lpName, lpcchName)) return status;
    if (LSTATUS status = EmptyClass(lpClass, lpcchClass)) return status;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  CKeyHandle handle;
  if (LSTATUS status = ResolveHandle(hKey, KEY_QUERY_VALUE, &handle)) return status;
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
    return ERROR_INVALID_PARAMETER;
  return Store().Read([&](const CRegistryTree& tree) -> LSTATUS {
    const CRegistryKey* key = tree.Find(handle.m_path);
    if (!key) return ERROR_KEY_DELETED;
    // Must come before the indexing below, which has no check of its own. It also ends a caller's
    // loop that counts up from 0.
    if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
    const CRegistryValue& value = key->Values()[dwIndex];
    // The name goes first, so when CopyData then finds the data buffer too small, the name and its
    // count are already overwritten. A retry must restore both sizes.
    if (LSTATUS status = CopyName(value.m_name, lpValueName, lpcchValueName)) return status;
    return CopyData(value, lpType, lpData, lpcbData);
  });
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  CKeyHandle handle;
  if (LSTATUS status = ResolveHandle(hKey, KEY_QUERY_VALUE, &handle)) return status;
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return Store().Read([&](const CRegistryTree& tree) -> LSTATUS {
    const CRegistryKey* key = tree.Find(handle.m_path);
    if (!key) return ERROR_KEY_DELETED;
    if (LSTATUS status = EmptyClass(lpClass, lpcchClass)) return status;
    // Starting from 0 makes a key without subkeys or values report 0 for its maximums.
    size_t maxSubkey = 0, maxName = 0, maxData = 0;
    for (const CRegistryKey* sub : key->Subkeys()) maxSubkey = std::max(maxSubkey, sub->Name().size());
    for (const auto& value : key->Values()) {
      maxName = std::max(maxName, value.m_name.size());
      maxData = std::max(maxData, value.m_data.size());
    }
    if (lpcSubKeys) *lpcSubKeys = Size(key->SubkeyCount());
    // The longest name is reported without its NUL. If it is "Run", this gives 3, and the buffer
    // for RegEnumKeyExA needs 4; value names below follow the same rule.
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = Size(maxSubkey);
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = Size(key->Values().size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = Size(maxName);
    if (lpcbMaxValueLen) *lpcbMaxValueLen = Size(maxData);
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
  });
}

// Arms the failure that TakeSetFailure hands to the next matching RegSetValueExA. A path that
// cannot be parsed returns false and leaves an earlier setting as it was.
bool platform::registry::FailNextSetValue(std::string_view keyPath, std::string_view name, LSTATUS error) {
  CKeyPath path;
  if (ParseKeyPath(keyPath, &path) != ERROR_SUCCESS) return false;
  std::lock_guard<std::mutex> guard(g_failLock);
  // ERROR_SUCCESS disarms the knob whatever key and name it was set for, though keyPath must still
  // parse.
  if (error == ERROR_SUCCESS)
    g_failNextSet.reset();
  else
    g_failNextSet = CFailingSet{std::move(path), std::string(name), error};
  return true;
}
