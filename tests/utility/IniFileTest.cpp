// The INI reader over a table of files: sections, comments, spaces, missing keys, long values,
// numbers past the int range; and the install path and service-key accessors on the registry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/AtomicFile.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/MessageBoxes.h"
#include "utility/Registry.h"
#include "utility/ini/IniFile.h"

namespace {

// The stream is a temporary, so the file is flushed and closed at the end of its statement, before
// a caller opens the returned path. Binary mode keeps CR and LF exactly as the cases spell them.
// An existing file of that name is replaced, and a folder inside the name must already exist.
std::string WriteFile(const std::string& name, const std::string& text) {
  const auto path = platform::StateFolder() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// No file text in the table contains 100, so an expected 100 can only mean that the lookup fell
// back to the default. An expected 0 means the key was found but its text gave no number.
struct IniCase {
  const char* what;
  const char* file;
  const char* section;
  const char* key;
  int expected;  // GetInt with default 100
};

// The rows mark where a found key and a missing one part: "lLeft=" counts as missing and gives
// 100, while "lLeft=   " is found and converts to 0. Conversion stops at the first character that
// does not fit, so "12abc" gives 12 and "0x1F" gives 0, and numbers that are too large stop at
// INT_MAX or INT_MIN.
const IniCase kIntCases[] = {
    {"plain", "[TirokaTouchDefault]\nlLeft=120\n", "TirokaTouchDefault", "lLeft", 120},
    {"spaces around key and value", "[TirokaTouchDefault]\n   lLeft   =   120   \n", "TirokaTouchDefault", "lLeft", 120},
    {"spaces inside the brackets", "[  TirokaTouchDefault ]\nlLeft=120\n", "TirokaTouchDefault", "lLeft", 120},
    {"lower-case header and key", "[tirokatouchdefault]\nLLEFT=120\n", "TirokaTouchDefault", "lLeft", 120},
    {"a tab inside the brackets is part of the name", "[\tTirokaTouchDefault]\nlLeft=120\n", "TirokaTouchDefault",
     "lLeft", 100},
    {"a tab before the key is part of the name", "[TirokaTouchDefault]\n\tlLeft=120\n", "TirokaTouchDefault", "lLeft",
     100},
    {"CR LF lines", "[TirokaTouchDefault]\r\n\r\nlTop=7\r\nlLeft=120\r\n", "TirokaTouchDefault", "lLeft", 120},
    {"CR-only lines", "[TirokaTouchDefault]\rlLeft=120\r", "TirokaTouchDefault", "lLeft", 120},
    {"last line without a line end", "[TirokaTouchDefault]\nDBCLICKSPEED=600\nDBCLICKSIZE=80", "TirokaTouchDefault",
     "DBCLICKSIZE", 80},
    {"nothing after '='", "[TirokaTouchDefault]\nlLeft=\n", "TirokaTouchDefault", "lLeft", 100},
    {"blanks only after '='", "[TirokaTouchDefault]\nlLeft=   \n", "TirokaTouchDefault", "lLeft", 0},
    {"missing key", "[TirokaTouchDefault]\nlRight=120\n", "TirokaTouchDefault", "lLeft", 100},
    {"missing section", "[Other]\nlLeft=120\n", "TirokaTouchDefault", "lLeft", 100},
    {"key of another section", "[TirokaTouchDefault]\nlTop=1\n[Other]\nlLeft=120\n", "TirokaTouchDefault", "lLeft",
     100},
    {"a bracket in a comment line ends the section", "[TirokaTouchDefault]\n; see [notes]\nlLeft=120\n",
     "TirokaTouchDefault", "lLeft", 100},
    {"a comment without brackets is skipped", "[TirokaTouchDefault]\n; defaults\nlLeft=120\n", "TirokaTouchDefault",
     "lLeft", 120},
    {"only the first section of a name", "[TirokaTouchDefault]\nlTop=1\n[TirokaTouchDefault]\nlLeft=120\n",
     "TirokaTouchDefault", "lLeft", 100},
    {"text around the header", "x [TirokaTouchDefault] y\nlLeft=120\n", "TirokaTouchDefault", "lLeft", 120},
    {"'[' without ']' is no header", "[TirokaTouchDefault\nlLeft=1\n[TirokaTouchDefault]\nlLeft=120\n",
     "TirokaTouchDefault", "lLeft", 120},
    {"brackets in a value", "[TirokaTouchDefault]\nlLeft=120 [x] = y\n", "TirokaTouchDefault", "lLeft", 120},
    {"hexadecimal as signed", "[S]\nk=0x1F\n", "S", "k", 0},
    {"negative", "[S]\nk=-5\n", "S", "k", -5},
    {"past the int range", "[S]\nk=99999999999\n", "S", "k", INT_MAX},
    {"below the int range", "[S]\nk=-99999999999\n", "S", "k", INT_MIN},
    {"digits up to the first other character", "[S]\nk=12abc\n", "S", "k", 12},
};

TEST(IniFile, ReadsIntsOverATableOfFiles) {
  int i = 0;
  for (const auto& c : kIntCases) {
    CIniFile ini(WriteFile("case" + std::to_string(i++) + ".ini", c.file).c_str());
    // No row expects -1, so a GetInt that left the variable alone would fail the comparison
    // instead of passing by chance.
    int value = -1;
    ini.GetInt(c.section, c.key, &value, 100);
    EXPECT_EQ(value, c.expected) << c.what;
  }
}

// Unlike GetInt, a prefix picks the base here: "0x1F" is 31 and "010" is octal 8. "-1" wraps to
// 0xFFFFFFFF, numbers that are too large stop at that same value, and "abc" is a found key worth
// 0, not the default 5.
TEST(IniFile, UnsignedNumbersTakeTheirBaseFromTheText) {
  const struct {
    const char* text;
    unsigned expected;
  } cases[] = {{"0x1F", 31}, {"0X1f", 31}, {"010", 8}, {"10", 10}, {"-1", 0xFFFFFFFFu}, {"99999999999", 0xFFFFFFFFu},
               {"0x1FFFFFFFF", 0xFFFFFFFFu}, {"abc", 0}, {" 7", 7}};
  for (const auto& c : cases) {
    // Each round rewrites the same u.ini, which works because a new reader is constructed for each
    // text.
    CIniFile ini(WriteFile("u.ini", std::string("[S]\nk=") + c.text + "\n").c_str());
    // Neither the starting 1 nor the default 5 is expected by a row, so an untouched variable and
    // a wrongly used default both show up.
    unsigned value = 1;
    ini.GetUInt("S", "k", &value, 5);
    EXPECT_EQ(value, c.expected) << c.text;
  }
  // The section exists but holds no key. The default 4000000000 lies above INT_MAX, so passing it
  // through a signed int on the way would change it.
  CIniFile ini(WriteFile("u2.ini", "[S]\n").c_str());
  unsigned value = 0;
  ini.GetUInt("S", "k", &value, 4000000000u);
  EXPECT_EQ(value, 4000000000u);
}

TEST(IniFile, LongValuesAndLookupsInAnyOrder) {
  // The value is far longer than a typical line buffer yet well under the file size limit, so a
  // cut at some fixed length would show in the comparison with the whole string.
  const std::string longValue(100000, 'v');
  CIniFile ini(WriteFile("long.ini", "[A]\nlong=" + longValue + "\nb=2\n[B]\nc=3\n").c_str());
  std::string text;
  // The order is deliberate: section B first, then back to A, then a later key of A. A reader that
  // only moved forward from its last hit would miss the second lookup.
  ini.GetString("B", "c", text, "");
  EXPECT_EQ(text, "3");
  ini.GetString("A", "long", text, "");
  EXPECT_EQ(text, longValue);
  ini.GetString("A", "b", text, "");
  EXPECT_EQ(text, "2");
  // Key c exists only in [B], so the search for it in A has to stop at the next header and give
  // the default.
  ini.GetString("A", "c", text, "none");
  EXPECT_EQ(text, "none");
}

TEST(IniFile, AMissingFileGivesEveryDefault) {
  CIniFile ini((platform::StateFolder() / "no-such.ini").c_str());
  // FindSection gives 0 when there is no such section, and here there is no text to search at all.
  // Constructing the reader on a missing path must not fail by itself.
  EXPECT_EQ(ini.FindSection("TirokaTouchDefault"), 0);
  int value = 0;
  ini.GetInt("TirokaTouchDefault", "lLeft", &value, 100);
  EXPECT_EQ(value, 100);
  std::string text;
  ini.GetString("TirokaTouchDefault", "x", text, "d");
  EXPECT_EQ(text, "d");
}

// Only a regular file of at most 1 MiB is an INI file: a FIFO, a device, a folder or a longer file
// in its place is refused at once, named in the debug output, and every default is used. Read
// through the system's file functions, a FIFO or a device is refused by them and named on stderr.
TEST(IniFile, OnlyARegularFileOfBoundedSizeIsRead) {
  const auto folder = platform::StateFolder() / "ini-files";
  // This creates ini-files as well as the folder posing as an INI, so it has to run before the
  // FIFO and the two files below are made in it.
  std::filesystem::create_directories(folder / "a-folder.ini");
  const auto fifo = folder / "a-fifo.ini";
  // mkfifo fails if the name already exists, so a FIFO left by an interrupted run is removed
  // first. Removing a name that is not there is no error.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The header and key take 8 bytes, so this file is 8 bytes over the limit, while the next one,
  // with 8 fewer semicolons, is exactly at it. Both hold k=5, so a result of 100 proves that the
  // file was refused rather than read in part.
  const std::string big = WriteFile("ini-files/big.ini", "[S]\nk=5\n" + std::string(CIniFile::kMaxBytes, ';'));
  const std::string fits = WriteFile("ini-files/fits.ini", "[S]\nk=5\n" + std::string(CIniFile::kMaxBytes - 8, ';'));
  const struct {
    std::string path;
    const char* says;
  } cases[] = {{(folder / "a-folder.ini").string(), "not a regular file"},
               {fifo.string(), "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {big, "longer than 1048576 bytes"}};
  for (const auto& c : cases) {
    // Takes out what earlier work left in the debug output, so the search below finds only the
    // message of this case.
    platform::CDebugOutput::Take();
    CIniFile ini(c.path.c_str());
    int value = 0;
    ini.GetInt("S", "k", &value, 100);
    EXPECT_EQ(value, 100) << c.path;
    EXPECT_NE(platform::CDebugOutput::Take().find(c.path + ": " + c.says), std::string::npos) << c.path;
  }
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
  // so a reader without the file type check would hang here rather than fail.
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    ::testing::internal::CaptureStderr();
    // The text starts out filled to show that a refused read empties it, so a caller never goes on
    // with an older content.
    std::string text = "untouched";
    EXPECT_FALSE(CIniFile::ReadTextFile(path.c_str(), &text)) << path;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(path + " is not a regular file"), std::string::npos);
    EXPECT_EQ(text, "");
  }
  std::string text;
  EXPECT_FALSE(CIniFile::ReadTextFile(big.c_str(), &text));
  EXPECT_TRUE(CIniFile::ReadTextFile(fits.c_str(), &text));
  // The limit is inclusive: a file of exactly kMaxBytes is read whole, and its key is found below.
  EXPECT_EQ(text.size(), size_t{CIniFile::kMaxBytes});
  CIniFile ini(fits.c_str());
  int value = 0;
  ini.GetInt("S", "k", &value, 100);
  EXPECT_EQ(value, 5);
  std::filesystem::remove(fifo);
}

// The file is read once: lookups go over what was read, however often they rescan it (a change
// of the file in place afterwards is not seen).
TEST(IniFile, TheFileIsReadOnce) {
  const std::string path = WriteFile("once.ini", "[S]\na=1\nb=2\n");
  CIniFile ini(path.c_str());
  // The temporary stream is closed at the end of this statement, so the new values are on disk
  // before the first lookup. A reader going back to the file would return 7 and 8.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "[S]\na=7\nb=8\n";
  int a = 0, b = 0;
  // Asking for b before a makes the second lookup go back to an earlier line, which must still
  // come from the text held in memory.
  ini.GetInt("S", "b", &b, 100);
  ini.GetInt("S", "a", &a, 100);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST(IniFile, TrimRemovesSpacesOnly) {
  // Tabs stay, which agrees with the rows of the first table where a tab makes a section or key
  // name a different one. Text of blanks only and empty text both end up empty.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {"    ", ""}, {"", ""}};
  for (const auto& c : cases) {
    std::string s = c.in;
    CIniFile::Trim(s);
    EXPECT_EQ(s, c.out) << '"' << c.in << '"';
  }
}

// ---- registry ----

void SetString(LPCSTR key, LPCSTR name, const std::string& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  // The size counts the terminating zero, which std::string keeps right behind its last character,
  // so reading size() + 1 bytes from data() is valid. A failed ASSERT here leaves only this
  // helper; the calling test runs on.
  ASSERT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

void SetDword(LPCSTR key, LPCSTR name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  RegCloseKey(h);
}

// Opens without creating, so the check cannot itself bring about the key whose absence the tests
// want to see.
bool KeyExists(LPCSTR key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

TEST(UtilityRegistry, InstallPathAndTheInstalledIni) {
  char path[INSTALL_PATH_SIZE];
  // The test needs a registry without this key at its start; otherwise the checks for a missing
  // path below would mean nothing.
  ASSERT_FALSE(KeyExists("SOFTWARE\\HIDTirokaTouch"));
  EXPECT_EQ(GetInstallPath(path), 0);
  EXPECT_FALSE(KeyExists("SOFTWARE\\HIDTirokaTouch")) << "a lookup creates no key";
  EXPECT_EQ(ReadShowAdvance(), 0u);

  const auto folder = platform::StateFolder() / "install";
  std::filesystem::create_directories(folder);
  // The INI is read through the machine's file functions, which take the backslash of
  // "<install path>\\HIDTouch.ini" as the folder separator.
  std::ofstream(folder / "HIDTouch.ini") << "[TirokaTouchDefault]\nHwHandFlowCtlFlag=1\n";
  // From here on the key exists, so the lookups below differ only in the value they find.
  SetString("SOFTWARE\\HIDTirokaTouch", "InstallPath", folder.string());
  ASSERT_EQ(GetInstallPath(path), 1);
  EXPECT_EQ(std::string(path), folder.string());
  int flag = 0;
  GetInstallIniInt("TirokaTouchDefault", "HwHandFlowCtlFlag", &flag, 0);
  EXPECT_EQ(flag, 1);

  // A path that fills the whole buffer has no room for its terminator: missing.
  SetString("SOFTWARE\\HIDTirokaTouch", "InstallPath", std::string(INSTALL_PATH_SIZE, 'p'));
  EXPECT_EQ(GetInstallPath(path), 0);
  // One character less leaves exactly one byte for the terminator, the longest path that is
  // accepted.
  SetString("SOFTWARE\\HIDTirokaTouch", "InstallPath", std::string(INSTALL_PATH_SIZE - 1, 'p'));
  EXPECT_EQ(GetInstallPath(path), 1);
  EXPECT_EQ(strlen(path), size_t{INSTALL_PATH_SIZE - 1});
  // The path now fills its buffer, so there is no room to append the file name. flag still holds 1
  // from the earlier read, and the default 5 shows that it was really set again.
  GetInstallIniInt("TirokaTouchDefault", "HwHandFlowCtlFlag", &flag, 5);
  EXPECT_EQ(flag, 5) << "a path that does not fit with the file name falls back to the current directory";

  SetDword("SOFTWARE\\HIDTirokaTouch", "ShowAdvance", 1);
  EXPECT_EQ(ReadShowAdvance(), 1u);
}

TEST(UtilityRegistry, ServiceValuesAreReadAndOnlyOverwritten) {
  const char ravlin[] = "SYSTEM\\CurrentControlSet\\services\\ravlin";
  const char dromek[] = "SYSTEM\\CurrentControlSet\\services\\dromek";
  platform::ui::ClearMessageBoxRecords();
  DWORD v = 7;
  // The value may already exist when the test starts. The checks for a missing value run only if
  // it does not, and they then create it, so the overwrite below has something to work on either
  // way.
  const bool ravlinHad = GetRavlinServicesValue("FixedInMouse", &v);
  if (!ravlinHad) {
    // No value: nothing is written, no box.
    EXPECT_EQ(SetRavlinServicesValue("FixedInMouse", 1), 0);
    EXPECT_EQ(GetRavlinServicesValue("FixedInMouse", &v), 0);
    SetDword(ravlin, "FixedInMouse", 0);
  }
  EXPECT_EQ(SetRavlinServicesValue("FixedInMouse", 1), 1);
  ASSERT_EQ(GetRavlinServicesValue("FixedInMouse", &v), 1);
  EXPECT_EQ(v, 1u);

  // The setter only overwrites: for a missing name it returns 0, and the lookup after it confirms
  // that no value was created.
  EXPECT_EQ(SetDromekServicesValue("NoSuchValue", 1), 0);
  EXPECT_EQ(GetDromekServicesValue("NoSuchValue", &v), 0);
  SetDword(dromek, "FixedInMouse", 0);
  EXPECT_EQ(SetDromekServicesValue("FixedInMouse", 2), 1);
  ASSERT_EQ(GetDromekServicesValue("FixedInMouse", &v), 1);
  EXPECT_EQ(v, 2u);
  // A value wider than a DWORD is not one.
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, dromek, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  // Eight bytes where the getter has room for a DWORD: it has to report failure rather than hand
  // over the first four.
  const BYTE wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RegSetValueExA(h, "Wide", 0, REG_BINARY, wide, sizeof wide);
  RegCloseKey(h);
  EXPECT_EQ(GetDromekServicesValue("Wide", &v), 0);

  EXPECT_EQ(ReadKelvarDefaultValue("Support232PnP", &v), 0);
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\Kelvar\\DeviceDefault")) << "a lookup creates no key";
  SetDword("SYSTEM\\CurrentControlSet\\Services\\Kelvar\\DeviceDefault", "Support232PnP", 1);
  ASSERT_EQ(ReadKelvarDefaultValue("Support232PnP", &v), 1);
  EXPECT_EQ(v, 1u);
  // Covers the whole test: missing values and the one that is too wide are reported by the return
  // value alone, with no box.
  EXPECT_TRUE(platform::ui::MessageBoxRecords().empty());
}

TEST(UtilityRegistry, AFailedWriteIsAFailureAndShowsItsBox) {
  // Both values must exist, since the setters refuse to create them, and they start at 0 so that a
  // change to 1 that slipped through can be told apart.
  SetDword("SYSTEM\\CurrentControlSet\\services\\ravlin", "FixedInMouse", 0);
  SetDword("SYSTEM\\CurrentControlSet\\services\\dromek", "FixedInMouse", 0);
  // Function pointers let the same steps run over both services, each setter paired with the
  // getter that reads its value back.
  const struct {
    const char* what;
    int (*set)(LPCSTR, DWORD);
    int (*get)(LPCSTR, DWORD*);
  } accessors[] = {{"ravlin", SetRavlinServicesValue, GetRavlinServicesValue},
                   {"dromek", SetDromekServicesValue, GetDromekServicesValue}};
  for (const auto& a : accessors) {
    platform::ui::ClearMessageBoxRecords();
    ::testing::internal::CaptureStderr();
    {
      // The registry's folder takes no writes.
      platform::CWriteFailureScope readOnly(platform::StateFolder());
      // The write failure lasts only for this block, because the scope object is destroyed at its
      // end. The steps below therefore run with a writable folder again.
      EXPECT_EQ(a.set("FixedInMouse", 1), 0) << a.what;
    }
    ::testing::internal::GetCapturedStderr();
    platform::ClearStateNotSaved();
    // 7 is neither the old value 0 nor the attempted 1, so a getter that wrote nothing would be
    // noticed.
    DWORD v = 7;
    ASSERT_EQ(a.get("FixedInMouse", &v), 1) << a.what;
    EXPECT_EQ(v, 0u) << a.what << ": the failed change is not kept";
    const auto boxes = platform::ui::MessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u) << a.what;
    // Both setters show this same text, so it is compared with a fixed string and not with the
    // name of the row.
    EXPECT_EQ(boxes[0].m_text, "SetRAVlinServicesValue Fail!");
    EXPECT_EQ(boxes[0].m_caption, "Error!");
    EXPECT_EQ(boxes[0].m_language, 0x0409);
    // Writable again: the same call succeeds without a box.
    platform::ui::ClearMessageBoxRecords();
    EXPECT_EQ(a.set("FixedInMouse", 1), 1) << a.what;
    EXPECT_TRUE(platform::ui::MessageBoxRecords().empty());
  }
}

}  // namespace
