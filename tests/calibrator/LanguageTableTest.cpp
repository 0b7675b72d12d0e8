// The calibrator's language table: the shipped English file, a missing file, a partial one, and
// the language chosen by the older program's LanguageID.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "calibrator/DravenilApp.h"
#include "calibrator/LanguageTable.h"
#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "sim/runner/ProgramHost.h"

using namespace sorvane;

namespace {

// Places in m_Strings that no entry of g_LanguageKeys fills. From here on the two indexes part by
// three: string 32 goes with key 32, but string 36 goes with key 33.
constexpr int kUnkeyed[3] = {33, 34, 35};

class LanguageTable : public ::testing::Test {
 protected:
  // The language file is looked for in the current directory, so each test starts in the program
  // folder. TearDown goes back there because a test may have moved elsewhere.
  void SetUp() override {
    sim::InstallProgramFiles();
    ASSERT_TRUE(::SetCurrentDirectoryA(platform::win32::ProgramFolder()));
  }
  void TearDown() override { ::SetCurrentDirectoryA(platform::win32::ProgramFolder()); }
  // Creates the key when it is missing. The value's four bytes are stored unchanged under whatever
  // type is given, so REG_SZ with 5 gives a value of the wrong type, not the text "5".
  static void SetLanguageId(DWORD type, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KelvarWare", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "LanguageID", 0, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // Opens and never creates, so that asking does not itself bring the key into being.
  static bool KeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KelvarWare", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

// Every keyed string is its key's English default; the shipped file says the same, except the
// one-blank OEMProductName, which the reader would trim and the file therefore leaves out.
void ExpectEnglish(const CLanguageTable& table) {
  int k = 0;
  for (int i = 0; i < LANGUAGE_STRINGS; ++i) {
    if (i == kUnkeyed[0] || i == kUnkeyed[1] || i == kUnkeyed[2]) {
      EXPECT_EQ(table.m_Strings[i], "") << "unkeyed string " << i;
      continue;
    }
    EXPECT_EQ(table.m_Strings[i], g_LanguageKeys[k].pszDefault) << g_LanguageKeys[k].pszKey;
    ++k;
  }
  EXPECT_EQ(k, LANGUAGE_KEYS);
}

TEST_F(LanguageTable, TheShippedEnglishFileAndNoFileGiveTheEnglishTexts) {
  CLanguageTable shipped;
  shipped.SelectLanguage(0);
  ExpectEnglish(shipped);
  EXPECT_EQ(*shipped.Find("CalHint"), "Please touch the blinking symbol until beep or stop blinking");
  EXPECT_EQ(*shipped.Find("OEMProductName"), " ");

  // Another current directory holds no language file.
  const std::string other = std::string(platform::win32::ProgramFolder()) + "\\elsewhere";
  std::filesystem::create_directories(platform::win32::HostPathOf(other));
  ASSERT_TRUE(::SetCurrentDirectoryA(other.c_str()));
  CLanguageTable none;
  none.SelectLanguage(0);
  ExpectEnglish(none);
}

TEST_F(LanguageTable, APartialFileKeepsTheDefaultsOfWhatItLacks) {
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // SelectLanguage reads it.
  std::ofstream(platform::win32::HostPathOf(std::string(platform::win32::ProgramFolder()) + "\\touch_ger.ini"))
      << "[String]\nQuit=Beenden\nCalHint=Bitte das blinkende Symbol halten\n";
  CLanguageTable table;
  table.SelectLanguage(6);
  EXPECT_EQ(table.m_nLanguage, 6);
  EXPECT_EQ(*table.Find("Quit"), "Beenden");
  EXPECT_EQ(*table.Find("CalHint"), "Bitte das blinkende Symbol halten");
  EXPECT_EQ(*table.Find("About"), "About");
  EXPECT_EQ(*table.Find("NoSound"), "No Sound");
  EXPECT_EQ(*table.Find("4PtsCalOk"), "4 points calibration finished. Press Ok to continue.");
}

TEST_F(LanguageTable, LanguageIdSeventeenLoadsNothingAndAboveThatIsEnglish) {
  // Both checks must come before the loop, whose first SetLanguageId creates the key.
  EXPECT_EQ(CDravenilApp::LanguageIndex(), 0) << "no key";
  EXPECT_FALSE(KeyExists()) << "reading creates no key";
  // 17 is the highest index taken and 18 already falls back to 0. 0xFFFFFFFF would be -1 as a
  // signed number, so it also shows that the upper limit cannot be slipped under that way.
  const struct {
    DWORD type, value;
    int index;
  } cases[] = {{REG_DWORD, 3, 3}, {REG_DWORD, 17, 17}, {REG_DWORD, 18, 0}, {REG_DWORD, 0xFFFFFFFF, 0}, {REG_SZ, 5, 0}};
  for (const auto& c : cases) {
    SetLanguageId(c.type, c.value);
    EXPECT_EQ(CDravenilApp::LanguageIndex(), c.index) << c.value;
  }
  CLanguageTable table;
  // Unlike a missing file, which leaves the English defaults, index 17 leaves every string empty
  // and m_nLanguage at 0.
  table.SelectLanguage(17);
  EXPECT_EQ(table.m_nLanguage, 0);
  for (const std::string& s : table.m_Strings) EXPECT_EQ(s, "");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KelvarWare");
}

}  // namespace
