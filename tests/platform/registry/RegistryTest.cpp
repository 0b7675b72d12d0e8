// The registry: the Win32 functions' semantics, the store's paths, the text file and how several
// processes share it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "platform/base/AtomicFile.h"
#include "platform/base/Fatal.h"
#include "platform/base/StateFolder.h"
#include "platform/win32/RegistryStore.h"
#include "win32/winreg.h"

using namespace platform::registry;
using ::testing::HasSubstr;
using namespace std::string_view_literals;

namespace {

// Tests the registry at three levels: Win32 calls on the machine's store, the path and text
// parsers alone, and stores over a scratch file. API tests work under a HKCU key named after the
// running test; file tests get their own folder, where several CRegistryStore objects on one file
// play separate processes. A change travels from a call through the store into the text file, and
// another store finds it there. The not-saved flag is shared by the process, so the write-failure
// test clears it around its checks. Raw data is given as string_view so that embedded NULs count.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Each test works below a key of its own in the machine's registry.
class CRegistryApiTest : public ::testing::Test {
 protected:
  // Naming the key after the test keeps values of one test out of another. A failed ASSERT here
  // also skips the test body, which could do nothing without m_hKey.
  void SetUp() override {
    m_path = std::string("Software\\RegistryTest\\") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &m_hKey, nullptr),
              ERROR_SUCCESS);
  }
  // The tree goes through the store because RegDeleteKeyA refuses a key that still has subkeys.
  void TearDown() override {
    RegCloseKey(m_hKey);
    CRegistryStore::Machine().DeleteTree("HKCU\\" + m_path);
  }

  // Gives a handle the caller must close. A failed open is recorded but does not end the test, and
  // null comes back.
  HKEY Open(const char* subkey, REGSAM sam) {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(m_hKey, subkey, 0, sam, &hKey), ERROR_SUCCESS) << subkey;
    return hKey;
  }
  // Stores exactly the bytes given and adds no NUL, so a string value has to bring its own. A null
  // name sets the key's default value.
  void Set(HKEY hKey, const char* name, DWORD type, std::string_view data) {
    ASSERT_EQ(RegSetValueExA(hKey, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  std::string m_path;
  HKEY m_hKey = nullptr;
};

TEST_F(CRegistryApiTest, CreateOpensExistingKeysCaseInsensitivelyAndKeepsTheirCase) {
  HKEY hKey = nullptr;
  DWORD disposition = 0;
  // One call creates both levels, Kelvar and Touch below it.
  ASSERT_EQ(RegCreateKeyExA(m_hKey, "Kelvar\\Touch", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &hKey, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The sv suffix keeps the NUL, making 3 bytes; as a plain literal the text would end at "on".
  Set(hKey, "Mode", REG_SZ, "on\0"sv);
  RegCloseKey(hKey);

  // Other case and a trailing backslash still lead to the same key, so it is opened and not
  // created.
  ASSERT_EQ(RegCreateKeyExA(m_hKey, "KELVAR\\touch\\", 0, nullptr, 0, KEY_READ, nullptr, &hKey,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  char text[8] = {};
  DWORD type = 0, size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(hKey, "MODE", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(text, "on");
  RegCloseKey(hKey);

  // The same key through the store, by its full path in any form and case.
  EXPECT_TRUE(CRegistryStore::Machine().KeyExists("hkey_current_user\\" + m_path + "\\kelvar\\TOUCH"));
  std::vector<std::string> names;
  // One name in its first spelling: opening it as "KELVAR" neither added a second key nor renamed
  // this one.
  ASSERT_EQ(CRegistryStore::Machine().EnumKeys("HKCU\\" + m_path, &names), ERROR_SUCCESS);
  EXPECT_THAT(names, ::testing::ElementsAre("Kelvar"));

  EXPECT_EQ(RegOpenKeyExA(m_hKey, "Missing", 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
  // hKey still held the handle closed above, so null here shows that a failed open overwrites it.
  EXPECT_EQ(hKey, nullptr);
}

TEST_F(CRegistryApiTest, QueryReportsSizesAndNeverWritesPastTheBuffer) {
  Set(m_hKey, "Text", REG_SZ, "hello\0"sv);
  // The bytes are a little-endian DWORD, 0x2a = 42.
  Set(m_hKey, nullptr, REG_DWORD, "\x2a\0\0\0"sv);

  DWORD type = 0, size = 0;
  // Without a buffer the call is a question about the size, and succeeds.
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);  // the terminating NUL is part of the value
  EXPECT_EQ(type, REG_SZ);

  // The value has 6 bytes, so 5 is one short and 6 fits exactly. A size of 0 with a real buffer is
  // too small as well, unlike the null buffer above.
  struct {
    DWORD m_cbBuffer;
    LSTATUS m_status;
  } const cases[] = {{0, ERROR_MORE_DATA}, {5, ERROR_MORE_DATA}, {6, ERROR_SUCCESS},
                     {10, ERROR_SUCCESS}};
  for (const auto& c : cases) {
    BYTE buffer[12];
    std::memset(buffer, 0xcc, sizeof buffer);
    // The size is the capacity going in and the value's length coming out, so it has to be set
    // again for each call.
    size = c.m_cbBuffer;
    EXPECT_EQ(RegQueryValueExA(m_hKey, "Text", nullptr, &type, buffer, &size), c.m_status)
        << c.m_cbBuffer;
    EXPECT_EQ(size, 6u);
    // After a success bytes 6 to 11 must keep the fill; after ERROR_MORE_DATA all 12 must, so a
    // short buffer gets no partial copy.
    for (DWORD i = c.m_status == ERROR_SUCCESS ? 6 : 0; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], 0xcc) << "byte " << i << " with a buffer of " << c.m_cbBuffer;
  }

  // The default value, by NULL or empty name.
  DWORD value = 0;
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(m_hKey, "", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 42u);

  EXPECT_EQ(RegQueryValueExA(m_hKey, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size cannot be bounded, so the call is refused before anything is written.
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Text", nullptr, &type, reinterpret_cast<BYTE*>(&value), nullptr),
            ERROR_INVALID_PARAMETER);
  // Null data is refused only when a length goes with it; null with 0 bytes sets an empty value,
  // as the access test does with "w".
  EXPECT_EQ(RegSetValueExA(m_hKey, "Text", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(CRegistryApiTest, AccessRightsOfTheHandleAreChecked) {
  HKEY hSub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(m_hKey, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hSub, nullptr),
            ERROR_SUCCESS);
  Set(hSub, "v", REG_DWORD, "\1\0\0\0"sv);
  HKEY hExisting = nullptr;
  // CreateExisting needs a key that is already there, since creating it under a restricted handle
  // would test something else.
  ASSERT_EQ(RegCreateKeyExA(hSub, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &hExisting, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hExisting);
  RegCloseKey(hSub);

  enum EOperation { Query, SetValue, DeleteValue, EnumKeys, EnumValues, QueryInfo, CreateNew, CreateExisting };
  // A right covers just its own operations: KEY_QUERY_VALUE lists values but not subkeys, and
  // KEY_WRITE cannot even query. RegCreateKeyExA on a key that exists is only an open, so KEY_READ
  // is enough for it. The WOW64 bits leave the rights as they are, and GENERIC_READ counts as read
  // access.
  struct {
    REGSAM m_sam;
    EOperation m_operation;
    LSTATUS m_status;
  } const cases[] = {
      {KEY_READ, Query, ERROR_SUCCESS},
      {KEY_READ, SetValue, ERROR_ACCESS_DENIED},
      {KEY_READ, DeleteValue, ERROR_ACCESS_DENIED},
      {KEY_READ, EnumKeys, ERROR_SUCCESS},
      {KEY_READ, CreateNew, ERROR_ACCESS_DENIED},
      {KEY_READ, CreateExisting, ERROR_SUCCESS},
      {KEY_WRITE, Query, ERROR_ACCESS_DENIED},
      {KEY_WRITE, EnumValues, ERROR_ACCESS_DENIED},
      {KEY_WRITE, QueryInfo, ERROR_ACCESS_DENIED},
      {KEY_WRITE | KEY_WOW64_64KEY, SetValue, ERROR_SUCCESS},
      {KEY_WRITE, CreateNew, ERROR_SUCCESS},
      {KEY_QUERY_VALUE, EnumKeys, ERROR_ACCESS_DENIED},
      {KEY_QUERY_VALUE, EnumValues, ERROR_SUCCESS},
      {KEY_ENUMERATE_SUB_KEYS, EnumKeys, ERROR_SUCCESS},
      {KEY_SET_VALUE, DeleteValue, ERROR_SUCCESS},
      {GENERIC_READ | KEY_WOW64_32KEY, Query, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    HKEY hKey = Open("Sub", c.m_sam);
    char name[16];
    DWORD cch = sizeof name, size = 0;
    HKEY hNew = nullptr;
    // No case expects this status, so an operation missing from the switch would show up as a
    // mismatch.
    LSTATUS status = ERROR_INVALID_FUNCTION;
    switch (c.m_operation) {
      case Query: status = RegQueryValueExA(hKey, "v", nullptr, nullptr, nullptr, &size); break;
      case SetValue: status = RegSetValueExA(hKey, "w", 0, REG_BINARY, nullptr, 0); break;
      case DeleteValue: status = RegDeleteValueA(hKey, "v"); break;
      case EnumKeys: status = RegEnumKeyExA(hKey, 0, name, &cch, nullptr, nullptr, nullptr, nullptr); break;
      case EnumValues:
        status = RegEnumValueA(hKey, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        break;
      case QueryInfo:
        status = RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
        break;
      case CreateNew:
      case CreateExisting:
        // The creating case makes two levels, so it also shows that the right is needed for a
        // whole path. After a refusal there is no key to close, and the error from RegCloseKey is
        // ignored.
        status = RegCreateKeyExA(hKey, c.m_operation == CreateNew ? "New\\Deeper" : "Existing", 0,
                                 nullptr, 0, KEY_READ, nullptr, &hNew, nullptr);
        RegCloseKey(hNew);
        break;
    }
    EXPECT_EQ(status, c.m_status) << "access " << std::hex << c.m_sam << ", operation " << c.m_operation;
    RegCloseKey(hKey);
    // Put back what a case changed.
    HKEY hSubAll = Open("Sub", KEY_ALL_ACCESS);
    Set(hSubAll, "v", REG_DWORD, "\1\0\0\0"sv);
    RegDeleteValueA(hSubAll, "w");
    // Deeper goes before New, because a key with subkeys cannot be deleted. Where a case made
    // neither, both calls just fail and the result is ignored.
    RegDeleteKeyA(hSubAll, "New\\Deeper");
    RegDeleteKeyA(hSubAll, "New");
    RegCloseKey(hSubAll);
  }
}

TEST_F(CRegistryApiTest, BadClosedAndDeletedHandlesAreRefused) {
  // An empty subkey opens the same key under a second handle, so closing it leaves m_hKey usable
  // for the rest of the test.
  HKEY hKey = Open("", KEY_ALL_ACCESS);
  ASSERT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  DWORD size = 0;
  // One handle already closed, one null and one that was not handed out. The list copies hKey
  // before the loop starts, so the RegOpenKeyExA below may overwrite hKey without changing the
  // handles tested.
  for (HKEY bad : {hKey, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x1234567)}) {
    EXPECT_EQ(RegQueryValueExA(bad, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(bad, "v", 0, REG_NONE, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(bad, "x", 0, KEY_READ, &hKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined keys stay usable
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  HKEY hGone = nullptr;
  ASSERT_EQ(RegCreateKeyExA(m_hKey, "Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hGone, nullptr),
            ERROR_SUCCESS);
  // The key is deleted while hGone is still open on it. From here on calls that need the key
  // report ERROR_KEY_DELETED rather than a bad handle.
  ASSERT_EQ(RegDeleteKeyA(m_hKey, "gone"), ERROR_SUCCESS);
  char name[8];
  DWORD cch = sizeof name;
  EXPECT_EQ(RegQueryValueExA(hGone, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(hGone, "v", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExA(hGone, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExA(hGone, "Child", 0, nullptr, 0, KEY_READ, nullptr, &hKey, nullptr),
            ERROR_KEY_DELETED);
  // The handle outlives its key and still has to be closed.
  EXPECT_EQ(RegCloseKey(hGone), ERROR_SUCCESS);
}

TEST_F(CRegistryApiTest, DeleteRefusesKeysWithSubkeysAndRoots) {
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(m_hKey, "A\\B", 0, nullptr, 0, KEY_READ, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  // A still holds B, and a delete does not take subkeys along.
  EXPECT_EQ(RegDeleteKeyA(m_hKey, "A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(m_hKey, "A\\Missing"), ERROR_FILE_NOT_FOUND);
  // An empty subkey names the key itself, here a root, which cannot be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(m_hKey, "Missing"), ERROR_FILE_NOT_FOUND);
  // The child goes first, after which A is empty and can be deleted too.
  EXPECT_EQ(RegDeleteKeyA(m_hKey, "a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(m_hKey, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(m_hKey, "A", 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
}

TEST_F(CRegistryApiTest, EnumerationAndKeyInfo) {
  // Created out of order and in mixed case: a plain byte sort would put GAMMA before beta, and
  // creation order would begin with beta.
  for (const char* name : {"beta", "Alpha", "GAMMA"}) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(m_hKey, name, 0, nullptr, 0, KEY_READ, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
  }
  Set(m_hKey, "z", REG_BINARY, "\1\2\3"sv);
  Set(m_hKey, "Longest", REG_SZ, "\0"sv);

  // Subkeys in case-insensitive order, with their own case; values in the order they were set.
  std::vector<std::string> keys;
  char name[16];
  DWORD cch = sizeof name;
  // cch goes in as the room including the NUL and comes out as the length without it. Left at 5
  // after "Alpha", it would be too small for the next name of that length, so the loop resets it.
  for (DWORD i = 0; RegEnumKeyExA(m_hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       ++i, cch = sizeof name) {
    EXPECT_EQ(cch, std::strlen(name));
    keys.push_back(name);
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("Alpha", "beta", "GAMMA"));
  cch = 5;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyExA(m_hKey, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  BYTE data[4];
  DWORD type = 0, cb = 2;
  cch = sizeof name;
  // Index 0 is "z", the first value set. Its 3 bytes do not fit in 2, and cb comes back as the
  // size needed.
  EXPECT_EQ(RegEnumValueA(m_hKey, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 3u);
  cb = sizeof data;
  cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(m_hKey, 1, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Longest");
  EXPECT_EQ(cch, 7u);
  EXPECT_EQ(type, REG_SZ);
  // Only the NUL: an empty string still has one byte of data.
  EXPECT_EQ(cb, 1u);
  cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(m_hKey, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(m_hKey, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values,
                             &maxName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  // The longest names are counted without a NUL: 5 for "Alpha" and "GAMMA", 7 for "Longest". The
  // largest data is the 3 bytes of "z".
  EXPECT_EQ(maxSubkey, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 7u);
  EXPECT_EQ(maxData, 3u);
}

TEST(CRegistryPathTest, RootFormsAndBadNames) {
  // A good path comes back with the long root name, its other parts spelled as given and a
  // trailing backslash dropped. An unknown or absent root is "not found", whereas an empty part or
  // a line break is an invalid parameter. The joined text of a refused path is not compared.
  struct {
    const char* m_path;
    LSTATUS m_status;
    const char* m_joined;
  } const cases[] = {
      {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet", ERROR_SUCCESS, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet"},
      {"hklm\\System", ERROR_SUCCESS, "HKEY_LOCAL_MACHINE\\System"},
      {"\\Registry\\Machine\\SYSTEM\\", ERROR_SUCCESS, "HKEY_LOCAL_MACHINE\\SYSTEM"},
      {"\\REGISTRY\\User\\.DEFAULT", ERROR_SUCCESS, "HKEY_USERS\\.DEFAULT"},
      {"HKCU", ERROR_SUCCESS, "HKEY_CURRENT_USER"},
      {"HKCR\\.txt", ERROR_SUCCESS, "HKEY_CLASSES_ROOT\\.txt"},
      {"HKCC\\System", ERROR_SUCCESS, "HKEY_CURRENT_CONFIG\\System"},
      {"HKU\\S-1", ERROR_SUCCESS, "HKEY_USERS\\S-1"},
      {"HKEY_NOWHERE\\A", ERROR_FILE_NOT_FOUND, ""},
      {"\\Registry\\Other\\A", ERROR_FILE_NOT_FOUND, ""},
      {"SOFTWARE\\A", ERROR_FILE_NOT_FOUND, ""},
      {"HKLM\\A\\\\B", ERROR_INVALID_PARAMETER, ""},
      {"HKLM\\A\nB", ERROR_INVALID_PARAMETER, ""},
  };
  for (const auto& c : cases) {
    CKeyPath path;
    EXPECT_EQ(ParseKeyPath(c.m_path, &path), c.m_status) << c.m_path;
    if (c.m_status == ERROR_SUCCESS) {
      EXPECT_EQ(JoinKeyPath(path), c.m_joined);
    }
  }
  CKeyPath path;
  // One key name may have 255 characters; 256 is the first length refused.
  EXPECT_EQ(ParseKeyPath("HKLM\\" + std::string(255, 'k'), &path), ERROR_SUCCESS);
  EXPECT_EQ(ParseKeyPath("HKLM\\" + std::string(256, 'k'), &path), ERROR_INVALID_PARAMETER);
}

// Stores over files in a folder of their own, as separate processes would see them.
class CRegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = platform::StateFolder() /
               (std::string("files-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_folder);
    m_file = m_folder / "registry.txt";
  }
  void TearDown() override {
    // A test may have taken write permission from the folder, and without it the files inside
    // could not be removed.
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(m_folder);
  }
  // A file that is not there gives the text "<missing>", so a comparison fails readably instead of
  // throwing.
  std::string FileText() { return platform::ReadWholeFile(m_file).value_or("<missing>"); }

  std::filesystem::path m_folder;
  std::filesystem::path m_file;
};

TEST_F(CRegistryFileTest, EveryValueSurvivesTheFileExactly) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  // Many of these have no obvious text form: strings without a NUL or with one inside, a DWORD of
  // 3 bytes, a list without its end. They must come back byte for byte and not be repaired. The
  // default value, with its empty name, must also stay apart from a value really called "@".
  const CRegistryValue values[] = {
      {"Text", REG_SZ, Bytes("quote \" backslash \\ tab\t newline\n cr\r \x01\x7f\xe9\0"sv)},
      {"Empty text", REG_SZ, Bytes("\0"sv)},
      {"No NUL", REG_SZ, Bytes("abc")},
      {"Inner NUL", REG_SZ, Bytes("a\0b\0"sv)},
      {"Nothing", REG_SZ, {}},
      {"Path", REG_EXPAND_SZ, Bytes("%SystemRoot%\\x\0"sv)},
      {"Blob", REG_BINARY, Bytes(allBytes)},
      {"Empty blob", REG_BINARY, {}},
      {"Count", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"Short dword", REG_DWORD, {1, 2, 3}},
      {"List", REG_MULTI_SZ, Bytes("a\0\"b\"\0\0"sv)},
      {"Empty list", REG_MULTI_SZ, {0}},
      {"List of empty", REG_MULTI_SZ, {0, 0}},
      {"Unterminated list", REG_MULTI_SZ, Bytes("ab")},
      {"None", REG_NONE, {}},
      {"Odd type", 0x12345678, {0, 0xff}},
      {"", REG_SZ, Bytes("default\0"sv)},
      {"@", REG_DWORD, {1, 0, 0, 0}},
      {"name \"=\\ [x]", REG_DWORD, {2, 0, 0, 0}},
  };
  // Brackets inside the name and blanks at both ends: a reader that stopped at the first ']' or
  // trimmed the name would find another key.
  const std::string key = "HKLM\\SOFTWARE\\Kelvar\\ odd [name] ";
  {
    // The writer is gone before the reader starts, so what is read can only have come from the
    // file.
    CRegistryStore writer(m_file);
    for (const auto& v : values) ASSERT_EQ(writer.SetValue(key, v.m_name, v.m_dwType, v.m_data), ERROR_SUCCESS);
    ASSERT_EQ(writer.CreateKey("HKLM\\SOFTWARE\\Kelvar\\Empty Key"), ERROR_SUCCESS);
    ASSERT_EQ(writer.SetDword("HKCU", "At the root", 7), ERROR_SUCCESS);
  }
  CRegistryStore reader(m_file);
  CRegistryFileError error;
  ASSERT_TRUE(reader.Load(&error)) << error.Message() << "\n" << FileText();
  std::vector<CRegistryValue> read;
  ASSERT_EQ(reader.EnumValues(key, &read), ERROR_SUCCESS);
  // Compares names, types and bytes, and the order in which the values were set.
  EXPECT_THAT(read, ::testing::ElementsAreArray(values)) << FileText();
  EXPECT_TRUE(reader.KeyExists("HKLM\\SOFTWARE\\Kelvar\\Empty Key"));
  EXPECT_EQ(reader.GetDword("HKCU", "At the root"), 7u);
  std::vector<std::string> names;
  ASSERT_EQ(reader.EnumKeys("HKLM\\SOFTWARE\\Kelvar", &names), ERROR_SUCCESS);
  // The name with the leading blank sorts first, because a space comes before letters.
  EXPECT_THAT(names, ::testing::ElementsAre(" odd [name] ", "Empty Key"));
}

TEST_F(CRegistryFileTest, TheFileReadsLikeARegFile) {
  {
    CRegistryStore store(m_file);
    ASSERT_EQ(store.SetDword("HKLM\\SOFTWARE\\Kelvar", "Name", 1), ERROR_SUCCESS);
    ASSERT_EQ(store.SetString("HKLM\\SOFTWARE\\Kelvar", "Text", "a \"b\" \\ c"), ERROR_SUCCESS);
    ASSERT_EQ(store.SetValue("HKLM\\SOFTWARE\\Kelvar", "Blob", REG_BINARY, std::vector<BYTE>{1, 2, 0xff}),
              ERROR_SUCCESS);
    ASSERT_EQ(store.SetMultiString("HKLM\\SOFTWARE\\Kelvar", "List", {"a", "b"}), ERROR_SUCCESS);
    ASSERT_EQ(store.SetString("HKLM\\SOFTWARE\\Kelvar", "", "%SystemRoot%", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(store.SetValue("HKLM\\SOFTWARE\\Kelvar\\Sub", "Raw", REG_NONE, {}), ERROR_SUCCESS);
  }
  // SOFTWARE gets a header of its own although nothing was set in it. Within a key the lines keep
  // the order of the calls, so the default value, set last, is written last as "@". A type without
  // a keyword of its own is written as hex with its number, hex(0) for REG_NONE.
  EXPECT_EQ(FileText(),
            "; The emulated machine's registry, with an end marker.\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvar]\n"
            "\"Name\"=dword:00000001\n"
            "\"Text\"=\"a \\\"b\\\" \\\\ c\"\n"
            "\"Blob\"=hex:01,02,ff\n"
            "\"List\"=multi:\"a\",\"b\"\n"
            "@=expand:\"%SystemRoot%\"\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvar\\Sub]\n"
            "\"Raw\"=hex(0):\n"
            "\n"
            "; end of the registry\n");
}

TEST(CRegistryParseTest, DamagedFilesNameTheLine) {
  // Lines are counted from 1, and blank and comment lines count too. These texts also lack the end
  // marker, yet the faulty line is what gets reported. A NUL is tried both as an escape and as a
  // raw byte; the raw one needs the sv suffix to survive.
  struct {
    std::string_view m_text;
    const char* m_error;
  } const cases[] = {
      {"\"Orphan\"=dword:1\n", "registry.txt:1: value before the first [key] header"},
      {"[HKLM\\A\n", "registry.txt:1: key header without a closing ']'"},
      {"; ok\n[HKEY_SOMEWHERE\\A]\n", "registry.txt:2: bad key name [HKEY_SOMEWHERE\\A]"},
      {"[HKLM\\A\\\\B]\n", "registry.txt:1: bad key name"},
      {"[HKLM\\A]\n[hklm\\a]\n", "registry.txt:2: key [hklm\\a] is listed twice"},
      {"[HKLM\\A]\n\"x\"=dword:1\n\"X\"=dword:2\n", "registry.txt:3: value \"X\" is listed twice"},
      {"[HKLM\\A]\nName=dword:1\n", "registry.txt:2: expected a [key] header"},
      {"[HKLM\\A]\n\"x\" = dword:1\n", "registry.txt:2: expected '=' after the value name"},
      {"[HKLM\\A]\n\"x\"=dword:\n", "registry.txt:2: expected a hex number"},
      {"[HKLM\\A]\n\"x\"=dword:123456789\n", "registry.txt:2: number has more than 8 hex digits"},
      {"[HKLM\\A]\n\"x\"=dword:1z\n", "registry.txt:2: unexpected text after the value"},
      {"[HKLM\\A]\n\n\"x\"=hex:1,02\n", "registry.txt:3: bad hex byte"},
      {"[HKLM\\A]\n\"x\"=hex:01;02\n", "registry.txt:2: expected ',' between hex bytes"},
      {"[HKLM\\A]\n\"x\"=hex(2:00\n", "registry.txt:2: expected '):'"},
      {"[HKLM\\A]\n\"x\"=qword:1\n", "registry.txt:2: unknown value type"},
      {"[HKLM\\A]\n\"x\"=\"open\n", "registry.txt:2: unterminated string"},
      {"[HKLM\\A]\n\"x\"=\"\\q\"\n", "registry.txt:2: unknown escape \\q"},
      {"[HKLM\\A]\n\"x\"=\"\\x4\"\n", "registry.txt:2: \\x needs two hex digits"},
      {"[HKLM\\A]\n\"x\\x00\"=\"\"\n", "registry.txt:2: a string cannot hold a NUL"},
      {"[HKLM\\A]\n\"x\"=\"raw\0nul\"\n"sv, "registry.txt:2: a string cannot hold a NUL"},
      {"[HKLM\\A]\n\"x\"=multi:\"a\"\"b\"\n", "registry.txt:2: expected ',' between strings"},
      {"[HKLM\\A]\n\"x\"=\"a\" junk\n", "registry.txt:2: unexpected text after the value"},
  };
  for (const auto& c : cases) {
    CRegistryTree tree;
    CRegistryFileError error;
    EXPECT_FALSE(ParseRegistryText(c.m_text, "registry.txt", &tree, &error)) << c.m_text;
    EXPECT_THAT(error.Message(), HasSubstr(c.m_error)) << c.m_text;
  }

  // Hand edits that are fine: CRLF, blanks, comments, short roots, short dwords, intermediate keys.
  CRegistryTree tree;
  CRegistryFileError error;
  // The end marker may stand without a newline after it.
  ASSERT_TRUE(ParseRegistryText("; hand edited\r\n\r\n  [HKLM\\A\\B]  \r\n\t\"x\"=dword:1F\r\n"
                                "; end of the registry",
                                "registry.txt", &tree, &error))
      << error.Message();
  // Found by lower-case names below the long root, although the text says HKLM. Key A exists only
  // because the header of A\B implies it.
  const CRegistryKey* key = tree.Find({"HKEY_LOCAL_MACHINE", "a", "b"});
  ASSERT_NE(key, nullptr);
  ASSERT_NE(key->FindValue("X"), nullptr);
  // Short digits are the low end of the number: 1F becomes 0x0000001F, bytes 1f 00 00 00.
  EXPECT_EQ(key->FindValue("X")->m_data, (std::vector<BYTE>{0x1f, 0, 0, 0}));
}

TEST_F(CRegistryFileTest, ADamagedFileStopsTheMachine) {
  ASSERT_TRUE(platform::WriteFileAtomically(m_file, "[HKLM\\A]\n\"x\"=bogus\n"));
  CRegistryStore store(m_file);
  CRegistryFileError error;
  // Load hands the error to its caller. An ordinary access has no way to report one, so it ends
  // the process with a message and its own exit code.
  EXPECT_FALSE(store.Load(&error));
  EXPECT_EQ(error.m_line, 2u);
  // The exit happens in a child process, so this test goes on and can look at the file afterwards.
  EXPECT_EXIT(store.KeyExists("HKLM\\A"), ::testing::ExitedWithCode(platform::kExitStateFileDamaged),
              "registry.txt:2: unknown value type");
  EXPECT_EQ(FileText(), "[HKLM\\A]\n\"x\"=bogus\n");  // never replaced
}

// Only a regular file of at most 16 MiB is the registry: a FIFO, a device or a folder in its place
// is refused at once with the path, not waited on or read without end, and left as it is.
TEST_F(CRegistryFileTest, SomethingOtherThanARegularFileOfBoundedSizeIsRefused) {
  // Opening a FIFO for reading normally blocks until someone writes, so a loader that did not
  // check the type first would hang here.
  const auto fifo = m_folder / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = m_folder / "folder.txt";
  std::filesystem::create_directories(folder);
  const auto big = m_folder / "big.txt";
  std::ofstream(big) << "";
  // 16 << 20 is 16777216, the largest size allowed; this is one byte more.
  std::filesystem::resize_file(big, (size_t{16} << 20) + 1);  // sparse: nothing is written
  const struct {
    std::filesystem::path file;
    const char* says;
  } cases[] = {{fifo, "is not a regular file (the registry file is a text file)"},
               {folder, "is a folder, not the registry file"},
               {"/dev/zero", "is not a regular file (the registry file is a text file)"},
               {big, "is larger than 16777216 bytes"}};
  for (const auto& c : cases) {
    CRegistryTree tree;
    CRegistryFileError error;
    EXPECT_FALSE(LoadRegistryFile(c.file, &tree, &error)) << c.file;
    // The path stands alone without a line number, since no text was parsed.
    EXPECT_EQ(error.Message(), c.file.string() + ": " + c.says);
    CRegistryStore store(c.file);
    // Cleared so that the message of the direct load cannot pass for the store's.
    error = {};
    EXPECT_FALSE(store.Load(&error)) << c.file;
    EXPECT_EQ(error.Message(), c.file.string() + ": " + c.says);
  }
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::filesystem::file_size(big), (size_t{16} << 20) + 1);
}

TEST_F(CRegistryFileTest, WritesAreAtomicAndAFailedWriteKeepsTheOldFile) {
  CRegistryStore store(m_file);
  EXPECT_FALSE(store.KeyExists("HKLM\\A"));  // a missing file is an empty registry
  ASSERT_EQ(store.SetDword("HKLM\\A", "x", 1), ERROR_SUCCESS);
  ASSERT_EQ(store.SetDword("HKLM\\A", "x", 2), ERROR_SUCCESS);
  // After two saves only the registry and its lock may be left; a temporary file that was not
  // renamed or removed would show up here.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder))
    files.push_back(entry.path().filename().string());
  EXPECT_THAT(files, ::testing::UnorderedElementsAre("registry.txt", "registry.lock"));

  // A folder that takes no writes (the stand-in's knob: root writes into read-only folders).
  const std::string before = FileText();
  // Cleared first, so that the flag checked below can only come from the failures in this test.
  platform::ClearStateNotSaved();
  ::testing::internal::CaptureStderr();
  {
    // Saves into this folder fail with the given error until the scope ends.
    platform::CWriteFailureScope readOnly(m_folder, EROFS);
    EXPECT_EQ(store.SetDword("HKLM\\A", "x", 3), ERROR_CANTWRITE);
    EXPECT_EQ(store.CreateKey("HKLM\\B"), ERROR_CANTWRITE);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(store.GetDword("HKLM\\A", "x"), 2u);  // the failed change is dropped
  EXPECT_FALSE(store.KeyExists("HKLM\\B"));
  // Said once, with the file and the reason; the process knows its state was not saved.
  EXPECT_THAT(said, HasSubstr("cannot save the registry to " + m_file.string()));
  EXPECT_THAT(said, HasSubstr("Read-only file system"));
  // The only newline is the last character, so two failed saves in a row gave one line.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_TRUE(platform::StateNotSaved());
  platform::ClearStateNotSaved();

  // Writable again: the change goes through, and a later failure is said again.
  ASSERT_EQ(store.SetDword("HKLM\\A", "x", 4), ERROR_SUCCESS);
  ::testing::internal::CaptureStderr();
  {
    platform::CWriteFailureScope full(m_folder, ENOSPC);
    EXPECT_EQ(store.SetDword("HKLM\\A", "x", 5), ERROR_CANTWRITE);
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("No space left on device"));
  EXPECT_EQ(store.GetDword("HKLM\\A", "x"), 4u);
  platform::ClearStateNotSaved();

  // Permission bits do not stop root, so the case below would not fail as it should.
  if (::geteuid() == 0) return;  // the real read-only folder, where the system refuses the write
  // Read and execute let the store open the old file but not create or rename one beside it.
  // TearDown gives the permissions back.
  std::filesystem::permissions(m_folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store.SetDword("HKLM\\A", "x", 6), ERROR_CANTWRITE);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Permission denied"));
  EXPECT_EQ(store.GetDword("HKLM\\A", "x"), 4u);
  platform::ClearStateNotSaved();
}

// A file cut anywhere (a full disk, a crash, a copy that stopped) is refused naming where it
// ends, and the store never writes over it.
TEST_F(CRegistryFileTest, ACutFileIsRefusedAndNeverWrittenOver) {
  {
    CRegistryStore store(m_file);
    ASSERT_EQ(store.SetDword("HKLM\\SOFTWARE\\Kelvar\\Cal", "Source", 0x12345678), ERROR_SUCCESS);
    ASSERT_EQ(store.SetValue("HKLM\\SOFTWARE\\Kelvar\\Cal", "Block", REG_BINARY,
                             std::vector<BYTE>{0x66, 0x00, 0x66, 0x00, 0x99, 0x07}),
              ERROR_SUCCESS);
    ASSERT_EQ(store.SetString("HKLM\\SOFTWARE\\Kelvar", "Name", "panel"), ERROR_SUCCESS);
  }
  const std::string whole = FileText();
  ASSERT_TRUE(whole.ends_with("\n; end of the registry\n")) << whole;
  CRegistryTree tree;
  CRegistryFileError error;
  ASSERT_TRUE(ParseRegistryText(whole, "registry.txt", &tree, &error)) << error.Message();
  // Every cut but the last newline's: at a line end, inside a dword, after a comma of a hex list...
  for (size_t length = 0; length + 1 < whole.size(); ++length) {
    // The longest cut lacks the marker's last letter and the newline. A cut of the newline alone
    // is left out because the marker is then still whole and the text is accepted. Length 0 is
    // included: an empty text is refused, while a missing file is an empty registry.
    const std::string_view cut(whole.data(), length);
    EXPECT_FALSE(ParseRegistryText(cut, "registry.txt", &tree, &error)) << "cut at " << length << ": " << cut;
    EXPECT_GE(error.m_line, 1u) << cut;
  }

  // The store refuses a cut file with file:line, and the file stays as it was.
  const std::string atLineEnd = whole.substr(0, whole.find("\"Source\"=dword:12345678\n") + 24);
  // Cut right after a complete line: the 24 characters are the Source line with its newline. What
  // is left is well formed, so only the absent marker gives it away.
  ASSERT_TRUE(platform::WriteFileAtomically(m_file, atLineEnd));
  CRegistryStore store(m_file);
  ASSERT_FALSE(store.Load(&error));
  // The text ends in a newline, so the number of newlines is the number of its last line, the one
  // the error must name.
  const unsigned lines = static_cast<unsigned>(std::count(atLineEnd.begin(), atLineEnd.end(), '\n'));
  EXPECT_EQ(error.Message(), m_file.string() + ":" + std::to_string(lines) +
                                 ": the file ends without the end marker \"; end of the registry\" (cut short?)");
  // Keeps the comma and drops the byte after it, so the hex list breaks off in the middle.
  const std::string afterComma = whole.substr(0, whole.find("99,07") + 3);
  ASSERT_TRUE(platform::WriteFileAtomically(m_file, afterComma));
  // The change asked for is valid. The store has to read the file before it can change it, and
  // stops there, before anything is saved.
  EXPECT_EXIT(store.SetDword("HKLM\\SOFTWARE\\Kelvar\\Cal", "Source", 1), ::testing::ExitedWithCode(platform::kExitStateFileDamaged),
              "registry.txt:[0-9]+: bad hex byte");
  EXPECT_EQ(FileText(), afterComma);

  // A file of an earlier build (its own first line, no end marker) is read as it is and gets the
  // marker at its next save.
  const std::string unmarked = "; The emulated machine's registry.\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
                               "\"Kept\"=dword:00000007\n";
  ASSERT_TRUE(platform::WriteFileAtomically(m_file, unmarked));
  {
    CRegistryStore old(m_file);
    ASSERT_TRUE(old.Load(&error)) << error.Message();
    EXPECT_EQ(old.GetDword("HKLM\\SOFTWARE\\Old", "Kept"), 7u);
    // A save writes the whole file anew, so the old value is carried over and the first line
    // changes along with the end.
    ASSERT_EQ(old.SetDword("HKLM\\SOFTWARE\\Old", "New", 8), ERROR_SUCCESS);
  }
  EXPECT_TRUE(FileText().ends_with("\n; end of the registry\n")) << FileText();
  EXPECT_TRUE(FileText().starts_with("; The emulated machine's registry, with an end marker.\n")) << FileText();

  // Text after the marker is as suspect as text cut short.
  EXPECT_FALSE(ParseRegistryText(whole + "[HKLM\\Late]\n", "registry.txt", &tree, &error));
  EXPECT_THAT(error.Message(), HasSubstr("text after the end marker"));
}

// Keys nest at most 512 levels below their root: deeper paths and deeper files are refused, and a
// tree at the limit is written without recursion, each key's header once.
TEST_F(CRegistryFileTest, KeysNestAtMostFiveHundredTwelveLevels) {
  // Builds a path of one-letter keys below root. With "k" as the root it makes a relative path
  // whose first part counts as a level: deep(511, "k") has 512 names.
  auto deep = [](size_t levels, const char* root = "HKLM") {
    std::string path = root;
    for (size_t i = 0; i < levels; ++i) path += "\\k";
    return path;
  };
  CKeyPath path;
  EXPECT_EQ(ParseKeyPath(deep(512), &path), ERROR_SUCCESS);
  // The root is a part of the path but not a level, hence 512 + 1.
  EXPECT_EQ(path.size(), 513u);
  EXPECT_EQ(ParseKeyPath(deep(513), &path), ERROR_INVALID_PARAMETER);
  path = {"HKEY_LOCAL_MACHINE"};
  EXPECT_EQ(AppendSubkeyPath(deep(511, "k"), &path), ERROR_SUCCESS);
  // The path is already full, so one more name is refused and the 513 parts stay as they were.
  EXPECT_EQ(AppendSubkeyPath("k", &path), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(path.size(), 513u);

  CRegistryTree tree;
  CRegistryFileError error;
  // One level too many, and a depth far beyond it, get the same answer.
  for (size_t levels : {513u, 40000u}) {
    const std::string text = "; x\n[" + deep(levels) + "]\n\"v\"=dword:00000001\n; end of the registry\n";
    EXPECT_FALSE(ParseRegistryText(text, "registry.txt", &tree, &error));
    EXPECT_EQ(error.Message(), "registry.txt:2: key is nested more than 512 levels deep");
  }

  CRegistryStore store(m_file);
  EXPECT_EQ(store.SetDword(deep(513), "v", 1), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(store.SetDword(deep(512), "v", 1), ERROR_SUCCESS);
  // This key is already there as an ancestor of the deepest one, so it gains a value but no second
  // header.
  ASSERT_EQ(store.SetDword(deep(3), "w", 2), ERROR_SUCCESS);
  const std::string text = FileText();
  // 512 headers, one per key; path lengths add up to 4 + 2 * (1 + ... + 512) characters at most.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '[')), 512u);
  // The "\k" parts take 2 * 131328 = 262656 characters and the long root name 512 * 18 = 9216.
  // Brackets and line ends add about 2000, which stays below the bound; repeated headers would
  // not.
  EXPECT_LT(text.size(), 300000u);
  CRegistryStore reader(m_file);
  ASSERT_TRUE(reader.Load(&error)) << error.Message();
  EXPECT_EQ(reader.GetDword(deep(512), "v"), 1u);
  EXPECT_EQ(reader.GetDword(deep(3), "w"), 2u);
}

TEST_F(CRegistryFileTest, AnotherProcessesChangesAreSeen) {
  CRegistryStore first(m_file), second(m_file);
  ASSERT_EQ(first.SetString("HKLM\\SOFTWARE\\Kelvar", "Text", "one"), ERROR_SUCCESS);
  EXPECT_EQ(second.GetString("HKLM\\SOFTWARE\\Kelvar", "Text"), "one");
  ASSERT_EQ(second.SetString("HKLM\\SOFTWARE\\Kelvar", "Text", "two"), ERROR_SUCCESS);
  // The first store last saw "one". It has to take in the second store's save before its own, or
  // it would write "one" back.
  ASSERT_EQ(first.SetDword("HKLM\\SOFTWARE\\Kelvar", "Other", 5), ERROR_SUCCESS);  // on top of "two"
  EXPECT_EQ(second.GetString("HKLM\\SOFTWARE\\Kelvar", "Text"), "two");
  EXPECT_EQ(second.GetDword("HKLM\\SOFTWARE\\Kelvar", "Other"), 5u);

  // A hand edit in place, same size: the modification time tells.
  std::string text = FileText();
  // The same number of characters, so the file's size cannot give the change away.
  text.replace(text.find("two"), 3, "six");
  { std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text; }
  // The access time is left alone and the modification time set to a fixed moment long past. It
  // differs from the saved one however coarse the clock is, and being older must count as a change
  // too.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(::utimensat(AT_FDCWD, m_file.c_str(), times, 0), 0);
  // Changes from outside this process's stores are looked for every few tens of milliseconds.
  auto within = [](const std::function<bool()>& seen) {
    // Polls, because the change need not be visible at once. The deadline only bounds a failing
    // run; a good one ends at the first success.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return seen();
  };
  EXPECT_TRUE(within([&] { return first.GetString("HKLM\\SOFTWARE\\Kelvar", "Text") == "six"; }));

  // A file that disappears empties the registry; the store must not go on answering from what it
  // had read.
  std::filesystem::remove(m_file);
  EXPECT_TRUE(within([&] { return !first.KeyExists("HKLM\\SOFTWARE\\Kelvar"); }));
}

TEST_F(CRegistryFileTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4, kValues = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // Setting a value means reading the file, changing it and saving it whole. If two writers
      // could overlap in that, the later save would drop the other's value.
      CRegistryStore store(m_file);  // a process of its own
      for (int i = 0; i < kValues; ++i)
        store.SetDword("HKLM\\Shared", "w" + std::to_string(w) + "." + std::to_string(i), i);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<CRegistryValue> values;
  // A fresh store, so the count is of what reached the file and not of what a writer remembers.
  ASSERT_EQ(CRegistryStore(m_file).EnumValues("HKLM\\Shared", &values), ERROR_SUCCESS);
  // The names run from w0.0 to w3.24 without repeats, 4 * 25 = 100 values.
  EXPECT_EQ(values.size(), size_t{kWriters * kValues});
}

TEST_F(CRegistryApiTest, ChangesReachTheMachinesFile) {
  Set(m_hKey, "Persisted", REG_DWORD, "\x09\0\0\0"sv);
  // A second store on the same file stands for another process; it finds the value only if the API
  // call has saved it.
  CRegistryStore other(CRegistryStore::Machine().File());
  EXPECT_EQ(other.GetDword("HKCU\\" + m_path, "Persisted"), 9u);
  ASSERT_EQ(other.SetDword("HKCU\\" + m_path, "Persisted", 10), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  // The handle was opened before the other store's change, yet it must read 10: it refers to the
  // key and does not hold a copy of its values.
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Persisted", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(CRegistryStore::Machine().File(), platform::StateFolder() / "registry.txt");
}

}  // namespace
