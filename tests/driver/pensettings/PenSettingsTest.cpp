// The pen's settings: where each value is looked up, what is written back to the device key, the
// special rules of REPORT_ID, EdgeInfo, EEPROM_INFO and the physical size, the service-key
// switches, the rules derived from the product id, and the calibration-block copy with its tables.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/driver/support/PenTestDevice.h"

namespace {

using platform::registry::CRegistryStore;
using platform::registry::CRegistryValue;

// Words 0-7 are four X/Y corner pairs, 8-32 a 5 by 5 table of offsets, and 33-40 a second set of
// corners. Word 63, the checksum, is left out because the driver computes it: 0x55 + 2 * 8188 +
// 256 + 50 + 7 + 0x8010 = 0xC196.
constexpr USHORT kDefaultBlock[63] = {
    102, 102, 1945, 102, 102, 1945, 1945, 1945, 0,   0,   0,    0,   0,   0,    0,    0,
    0,   0,   0,    0,   0,   0,    0,    0,    0,   0,   0,    0,   0,   0,    0,    0,
    0,   102, 102,  1945, 102, 102,  1945, 1945, 1945, 0,  0,    0,   0,   0,    0,    0,
    0,   0,   0,    0,   0,   0,    0,    0,    0,   0,   0,    256, 50,  7,    0x8010};

// Every value a start may write to the device key, and every service-key value the tests set.
const char* const kValueNames[] = {
    "BEEP_FREQUENCY", "BEEP_DURATION",  "BEEP_MODE",          "CALI_SOURCE",      "AUTO_RIGHT_BUTTON",
    "AUTO_RIGHT_BUTTON_DURATION",       "REPORT_ID",          "TouchEmulMode",    "TOUCH_DISABLE",
    "Def2Multi",      "PhySizeX",       "PhySizeY",           "ConstMode",        "ConstRange",
    "EdgeInfo",       "EEPROM_INFO",    "AUTO_SET_CALI_SOURCE", "FixedInMouse",   "HybridMode",
    "HybridMaxCount", "PenOnly",        "NoPen",              "NoWT",             "NoSupportFeature",
    "IdleTimeoutCnt", "IN_RANGE",       "MouseClickDelayTime", "PenTouchSwitchFlag", "Transposed",
    "UseIniDefault",  "OnlyReportHIDPkt", "SELECTIVE_SUSPEND", "ResetUSBDev",     "VIL2KIssueSolution",
};

// Gives the four bytes as a REG_DWORD is stored, low byte first: 3000 is 0x0BB8 and becomes B8 0B
// 00 00.
std::vector<BYTE> Dword(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

// Copies the raw memory of a structure. The tests also pass fewer bytes than the structure has to
// make a value of the wrong size.
std::vector<BYTE> Bytes(const void* data, size_t n) {
  const auto* p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + n);
}

// Turns a block into its registry form of 128 bytes, each word low byte first, so 0x1234 becomes
// 34 12. `words` must point to 64 words; kDefaultBlock has only 63 and has to be copied into a
// larger array first.
std::vector<BYTE> BlockBytes(const USHORT* words) {
  std::vector<BYTE> out;
  for (int i = 0; i < 64; ++i) {
    out.push_back(static_cast<BYTE>(words[i] & 0xFF));
    out.push_back(static_cast<BYTE>(words[i] >> 8));
  }
  return out;
}

// The tests write to the machine-wide store, so values left by one would change the look-ups of
// the next. Clean therefore runs on both sides of each test, and a name missing from kValueNames
// would leak through.
class CPenSettingsTest : public pentest::CPenDeviceTest {
 protected:
  void SetUp() override {
    pentest::CPenDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    Clean();
  }
  void TearDown() override {
    // Runs before the base tear-down because removing the values under the device key needs the
    // device node.
    Clean();
    pentest::CPenDeviceTest::TearDown();
  }
  void Clean() {
    auto& store = CRegistryStore::Machine();
    for (const char* name : kValueNames) {
      // Without a node there is no device key to address, as after a failed set-up. The service
      // values are removed in either case.
      if (m_node) store.DeleteValue(DeviceKey(), name);
      store.DeleteValue(ServiceKey(), name);
    }
  }
  // The assertion leaves only this helper, so a failed write marks the test as failed but the test
  // goes on.
  void SetDevice(const char* name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(CRegistryStore::Machine().SetValue(DeviceKey(), name, type, data), ERROR_SUCCESS);
  }
  void SetService(const char* name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(CRegistryStore::Machine().SetValue(ServiceKey(), name, type, data), ERROR_SUCCESS);
  }
  void SetDevice(const char* name, DWORD v) { SetDevice(name, REG_DWORD, Dword(v)); }
  void SetService(const char* name, DWORD v) { SetService(name, REG_DWORD, Dword(v)); }
  // Any read error gives nullopt, so tests can tell "not stored" from a stored 0.
  std::optional<CRegistryValue> Device(const char* name) {
    CRegistryValue value;
    if (CRegistryStore::Machine().GetValue(DeviceKey(), name, &value) != ERROR_SUCCESS) return std::nullopt;
    return value;
  }
  std::optional<DWORD> DeviceDword(const char* name) {
    auto value = Device(name);
    // A value that is not 4 bytes long looks the same as an absent one here, and the type is not
    // checked. Tests that care about the size or the type use Device instead.
    if (!value || value->m_data.size() != 4) return std::nullopt;
    DWORD v;
    std::memcpy(&v, value->m_data.data(), 4);
    return v;
  }
  std::vector<USHORT> Copy() {
    // The block is shared with the driver and guarded by this mutex. Copying it under the lock
    // gives the tests one consistent state, which they can then compare without holding it.
    ExAcquireFastMutex(&m_pen->m_TableMutex);
    std::vector<USHORT> words(m_pen->m_EEPROM, m_pen->m_EEPROM + 64);
    ExReleaseFastMutex(&m_pen->m_TableMutex);
    return words;
  }
};

// ---------------------------------------------------------------------------------------------
// A fresh device

TEST_F(CPenSettingsTest, FreshDeviceTakesTheDefaultsAndStoresEverySixteenValues) {
  // Start-up reads the settings in two parts, and the sixteen values checked below are complete
  // only after both have run, in this order.
  m_pen->ReadSettingsBeforeWorkers();
  m_pen->ReadSettingsAfterStartUp();

  EXPECT_EQ(m_pen->m_BeepFrequency.load(), 1000u);
  EXPECT_EQ(m_pen->m_BeepDuration.load(), 200u);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_PEN);
  EXPECT_EQ(m_pen->m_ulConstRange.load(), 192u);
  EXPECT_EQ(0, std::memcmp(&m_pen->m_EdgeInfo, &kDefaultEdgeInfo, sizeof(EdgeInfo)));
  const std::vector<USHORT> copy = Copy();
  EXPECT_TRUE(std::equal(kDefaultBlock, kDefaultBlock + 63, copy.begin()));
  // Word 63 has no counterpart in kDefaultBlock; it was computed when the default block was stored
  // in the device key.
  EXPECT_EQ(copy[63], 0xC196);
  EXPECT_TRUE(m_pen->IsEEPROMValid());

  // These 14 values together with EdgeInfo and EEPROM_INFO below make up the sixteen. Physical
  // sizes are stored as 0, which means "not set".
  struct {
    const char* name;
    DWORD value;
  } const dwords[] = {{"BEEP_FREQUENCY", 1000}, {"BEEP_DURATION", 200},  {"BEEP_MODE", 0},
                      {"CALI_SOURCE", 0},       {"AUTO_RIGHT_BUTTON", 0}, {"AUTO_RIGHT_BUTTON_DURATION", 50},
                      {"REPORT_ID", 6},         {"TouchEmulMode", 0},    {"TOUCH_DISABLE", 0},
                      {"Def2Multi", 0},         {"PhySizeX", 0},         {"PhySizeY", 0},
                      {"ConstMode", 1},         {"ConstRange", 192}};
  for (const auto& d : dwords) {
    auto stored = Device(d.name);
    ASSERT_TRUE(stored) << d.name;
    EXPECT_EQ(stored->m_dwType, REG_DWORD) << d.name;
    EXPECT_EQ(DeviceDword(d.name), d.value) << d.name;
  }
  auto edge = Device("EdgeInfo");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->m_dwType, REG_BINARY);
  EXPECT_EQ(edge->m_data, Bytes(&kDefaultEdgeInfo, 28));
  auto block = Device("EEPROM_INFO");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->m_dwType, REG_BINARY);
  ASSERT_EQ(block->m_data.size(), 128u);
  // The checksum 0xC196 is the last word of the block and is stored low byte first, so byte 126 is
  // 0x96 and byte 127 is 0xC1.
  EXPECT_EQ(block->m_data[126], 0x96);
  EXPECT_EQ(block->m_data[127], 0xC1);

  // The service key is never written.
  CRegistryValue value;
  EXPECT_NE(CRegistryStore::Machine().GetValue(ServiceKey(), "BEEP_FREQUENCY", &value), ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Look-up order and write-back

TEST_F(CPenSettingsTest, LooksUpDeviceKeyThenServiceKeyThenDefaultAndWritesBackWhatTheDeviceKeyLacked) {
  struct Case {
    const char* what;
    std::optional<std::vector<BYTE>> device;  // REG_DWORD unless 2 bytes (REG_BINARY)
    // The registry type comes with the data here, because a service value counts only if both its
    // type and its size fit.
    std::optional<std::pair<DWORD, std::vector<BYTE>>> service;
    DWORD expected;
    std::vector<BYTE> storedAfter;
  };
  const Case cases[] = {
      {"device key only", Dword(3000), std::nullopt, 3000, Dword(3000)},
      {"service key only: copied", std::nullopt, {{REG_DWORD, Dword(2000)}}, 2000, Dword(2000)},
      {"device key wins", Dword(3000), {{REG_DWORD, Dword(2000)}}, 3000, Dword(3000)},
      {"nowhere: default", std::nullopt, std::nullopt, 1000, Dword(1000)},
      {"device data of 2 bytes counts as absent", std::vector<BYTE>{0x10, 0x20}, {{REG_DWORD, Dword(2500)}}, 2500,
       Dword(2500)},
      {"a longer device value gives its first 32 bits and stays",
       std::vector<BYTE>{0xB8, 0x0B, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt, 3000,
       std::vector<BYTE>{0xB8, 0x0B, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"service REG_SZ counts as absent", std::nullopt, {{REG_SZ, {'2', '0', 0}}}, 1000, Dword(1000)},
      {"service REG_DWORD of 2 bytes counts as absent", std::nullopt, {{REG_DWORD, {0xD0, 0x07}}}, 1000, Dword(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    // No case expects 12345, so a query that leaves the old setting in memory cannot pass by
    // accident.
    m_pen->m_BeepFrequency = 12345;
    // The 2-byte and the 8-byte device values are written as REG_BINARY. The short one is passed
    // over and replaced, while the long one is used through its first four bytes, B8 0B 00 00 =
    // 3000.
    if (c.device) SetDevice("BEEP_FREQUENCY", c.device->size() == 4 ? REG_DWORD : REG_BINARY, *c.device);
    if (c.service) SetService("BEEP_FREQUENCY", c.service->first, c.service->second);
    EXPECT_EQ(m_pen->QueryBeepFrequencyInHardwareKey(), STATUS_SUCCESS);
    EXPECT_EQ(m_pen->m_BeepFrequency.load(), c.expected);
    auto stored = Device("BEEP_FREQUENCY");
    ASSERT_TRUE(stored);
    // Compares raw bytes, so the case with the 8-byte value also shows that its last four bytes
    // were not cut off by a write-back.
    EXPECT_EQ(stored->m_data, c.storedAfter);
  }
}

TEST_F(CPenSettingsTest, ALaterServiceKeyChangeHasNoEffectOnceTheDeviceKeyHoldsTheValue) {
  SetService("ConstRange", 300);
  // This first query finds 300 in the service key and copies it to the device key. From then on
  // the device key answers, and the 400 set below is not seen.
  m_pen->QueryConstRangeInHardwareKey();
  EXPECT_EQ(m_pen->m_ulConstRange.load(), 300u);
  EXPECT_EQ(DeviceDword("ConstRange"), 300u);

  SetService("ConstRange", 400);
  m_pen->QueryConstRangeInHardwareKey();
  EXPECT_EQ(m_pen->m_ulConstRange.load(), 300u);
  EXPECT_EQ(DeviceDword("ConstRange"), 300u);
}

TEST_F(CPenSettingsTest, WritersStoreTheCurrentSetting) {
  // The settings are changed in memory only. Each writer below then stores the current value of
  // its own setting, without looking anything up.
  m_pen->m_BeepMode = 5;
  m_pen->m_TouchDisable = 1;
  m_pen->m_ulTouchEmulMode = 4;
  EXPECT_EQ(m_pen->SetBeepModeInHardwareKey(), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->SetTouchDisableInHardwareKey(), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->SetHIDTouchEmulModeInHardwareKey(), STATUS_SUCCESS);
  EXPECT_EQ(DeviceDword("BEEP_MODE"), 5u);
  EXPECT_EQ(DeviceDword("TOUCH_DISABLE"), 1u);
  EXPECT_EQ(DeviceDword("TouchEmulMode"), 4u);
}

// ---------------------------------------------------------------------------------------------
// REPORT_ID

TEST_F(CPenSettingsTest, ReportIdFromTheDeviceKeyIsKeptAndFromElsewhereFollowsTheRule) {
  // `device` and `service` say where REPORT_ID is found, and `onlyHidPkt` with `pid` decides
  // whether the product reports 14-bit data.
  struct Case {
    const char* what;
    std::optional<DWORD> device;
    std::optional<DWORD> service;
    UCHAR onlyHidPkt;
    USHORT pid;
    ULONG expected;
  };
  // An id from the device key is taken unchanged. One from the service key or the default is
  // adjusted: 1 stays 1, 4 and 2 become 6, and 0x18 is chosen when a 14-bit product such as 0xC002
  // also takes HID packets.
  const Case cases[] = {
      {"device key 4 stays", 4, 6, 0, 0x0001, 4},
      {"service key 4 becomes 6", std::nullopt, 4, 0, 0x0001, 6},
      {"service key 1 stays", std::nullopt, 1, 0, 0x0001, 1},
      {"service key 4 on a 14-bit product becomes 0x18", std::nullopt, 4, 1, 0xC002, 0x18},
      {"default on a 14-bit product becomes 0x18", std::nullopt, std::nullopt, 1, 0xC300, 0x18},
      {"14-bit product without HID packets: 6", std::nullopt, std::nullopt, 0, 0xC003, 6},
      {"HID packets on another product: 6", std::nullopt, 2, 1, 0xC001, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    if (c.device) SetDevice("REPORT_ID", *c.device);
    if (c.service) SetService("REPORT_ID", *c.service);
    // Both inputs of the rule are set before the query, because it adjusts the id and stores it in
    // the same call.
    m_pen->m_bOnlyReportHIDPkt2Dev = c.onlyHidPkt;
    m_pen->m_usProductID = c.pid;
    m_pen->QueryReportIDInHardwareKey();
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), c.expected);
    // What is stored is the adjusted id. A service value of 4 therefore leaves 6 in the device
    // key, and the next start takes that 6 as it is.
    EXPECT_EQ(DeviceDword("REPORT_ID"), c.expected);
  }
}

TEST_F(CPenSettingsTest, ActiveReportRuleFirstMatchWinsAndNeverPicksAMissingReport) {
  struct Case {
    const char* what;
    UCHAR fixedInMouse;
    ULONG hybrid;
    ULONG penOnly;
    UCHAR noWT;
    ULONG noPen;
    UCHAR onlyHidPkt;
    USHORT pid;
    ULONG id;
    ULONG expected;
    std::optional<DWORD> stored;  // nothing stored when the id stays (or for FixedInMouse)
  };
  // The order of the checks shows where two switches are set: FixedInMouse gives 1 although hybrid
  // is 2, and hybrid keeps 6 although NoPen alone would turn it into 2. NoPen picks 2 and not 4
  // since its descriptor lacks the multi-touch report.
  const Case cases[] = {
      {"FixedInMouse: mouse, not stored", 1, 2, 0, 0, 0, 0, 1, 4, 1, std::nullopt},
      {"hybrid: 4 becomes 6", 0, 2, 0, 0, 0, 0, 1, 4, 6, 6},
      {"hybrid: 6 stays", 0, 2, 0, 0, 0, 0, 1, 6, 6, std::nullopt},
      {"hybrid: 0x18 without 14-bit reports becomes 6", 0, 2, 0, 0, 0, 0, 1, 0x18, 6, 6},
      {"hybrid on a 14-bit product: 0x18 stays", 0, 2, 0, 0, 0, 1, 0xC002, 0x18, 0x18, std::nullopt},
      {"hybrid on a 14-bit product: a stored 6 becomes 0x18", 0, 1, 0, 0, 0, 1, 0xC003, 6, 0x18, 0x18},
      {"hybrid on a 14-bit product: 2 becomes 0x18", 0, 2, 0, 0, 0, 1, 0xC002, 2, 0x18, 0x18},
      {"hybrid wins over NoPen", 0, 1, 0, 0, 1, 0, 1, 6, 6, std::nullopt},
      {"pen only: 4 becomes 6", 0, 0, 1, 0, 0, 0, 1, 4, 6, 6},
      {"pen only leaves the mouse", 0, 0, 1, 0, 0, 0, 1, 1, 1, std::nullopt},
      {"NoWT: 4 becomes 2", 0, 0, 0, 1, 0, 0, 1, 4, 2, 2},
      {"NoPen: 6 becomes 2 (its descriptor has no multi-touch report)", 0, 0, 0, 0, 1, 0, 1, 6, 2, 2},
      {"NoPen and NoWT: 6 becomes 2", 0, 0, 0, 1, 1, 0, 1, 6, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    // Every input is set in every case, as m_pen is the same object throughout and would otherwise
    // carry switches over from the case before.
    m_pen->m_bFixedInMouseFlag = c.fixedInMouse;
    m_pen->m_HybridModeFlag = c.hybrid;
    m_pen->m_PenOnlyFlag = c.penOnly;
    m_pen->m_NoWTFlag = c.noWT;
    m_pen->m_NoPenFlag = c.noPen;
    m_pen->m_bOnlyReportHIDPkt2Dev = c.onlyHidPkt;
    m_pen->m_usProductID = c.pid;
    m_pen->m_ActiveReportID = c.id;
    m_pen->ApplyActiveReportRule();
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), c.expected);
    // An unset `stored` matches only if REPORT_ID is absent, which proves that an unchanged id
    // causes no write.
    EXPECT_EQ(DeviceDword("REPORT_ID"), c.stored);
  }
}

// ---------------------------------------------------------------------------------------------
// EdgeInfo and EEPROM_INFO

TEST_F(CPenSettingsTest, EdgeInfoIsTakenOnlyWithExactlyTwentyEightBytes) {
  const EdgeInfo custom = {120, 90, 110, 80, -64, 32, 0};
  // Differs from both `custom` and the defaults, so the check below can tell "left alone" from
  // "replaced by either of them".
  const EdgeInfo previous = {101, 102, 103, 104, 1, 2, 1};

  // 24 bytes in the device key: ignored, not replaced, no fall-back.
  SetDevice("EdgeInfo", REG_BINARY, Bytes(&custom, 24));
  SetService("EdgeInfo", REG_BINARY, Bytes(&custom, 28));
  m_pen->m_EdgeInfo = previous;
  m_pen->QueryEdgeInfoInHardwareKey();
  // EdgeInfo differs here from the DWORD values and from EEPROM_INFO. A device value of the wrong
  // size ends the look-up, so even the valid 28 bytes in the service key are not used.
  EXPECT_EQ(0, std::memcmp(&m_pen->m_EdgeInfo, &previous, sizeof(EdgeInfo)));
  EXPECT_EQ(Device("EdgeInfo")->m_data.size(), 24u);

  // 28 bytes in the device key.
  SetDevice("EdgeInfo", REG_BINARY, Bytes(&custom, 28));
  m_pen->QueryEdgeInfoInHardwareKey();
  EXPECT_EQ(0, std::memcmp(&m_pen->m_EdgeInfo, &custom, sizeof(EdgeInfo)));

  // Only in the service key: copied and stored; a service value of 24 bytes leaves the values.
  Clean();
  SetService("EdgeInfo", REG_BINARY, Bytes(&custom, 28));
  m_pen->m_EdgeInfo = kDefaultEdgeInfo;
  m_pen->QueryEdgeInfoInHardwareKey();
  EXPECT_EQ(0, std::memcmp(&m_pen->m_EdgeInfo, &custom, sizeof(EdgeInfo)));
  EXPECT_EQ(Device("EdgeInfo")->m_data, Bytes(&custom, 28));
  Clean();
  SetService("EdgeInfo", REG_BINARY, Bytes(&custom, 24));
  m_pen->m_EdgeInfo = kDefaultEdgeInfo;
  m_pen->QueryEdgeInfoInHardwareKey();
  // The service value of 24 bytes is ignored, and what is stored is the EdgeInfo in memory at that
  // moment. That is why m_EdgeInfo is set to the default before the query.
  EXPECT_EQ(Device("EdgeInfo")->m_data, Bytes(&kDefaultEdgeInfo, 28));
}

TEST_F(CPenSettingsTest, StoredBlockIsTakenAsStoredEvenWithAWrongChecksum) {
  USHORT words[64];
  std::copy(kDefaultBlock, kDefaultBlock + 63, words);
  words[0] = 110;
  words[63] = 0x1234;  // wrong
  SetDevice("EEPROM_INFO", REG_BINARY, BlockBytes(words));
  m_pen->QueryEEPROMInHardwareKey();
  const std::vector<USHORT> copy = Copy();
  EXPECT_EQ(copy[0], 110);
  EXPECT_EQ(copy[63], 0x1234);
  // Loading does not repair or refuse a stored block. IsEEPROMValid is the only sign of the
  // mismatch, and code that depends on the checksum has to ask it.
  EXPECT_FALSE(m_pen->IsEEPROMValid());
  EXPECT_EQ(Device("EEPROM_INFO")->m_data, BlockBytes(words));  // not rewritten
}

TEST_F(CPenSettingsTest, BlockFallsBackToTheServiceKeyThenTheDefaultAndIsStoredWithItsChecksum) {
  USHORT words[64];
  std::copy(kDefaultBlock, kDefaultBlock + 63, words);
  // One word differs from the default block, so the source of the copy can be recognised. It is 99
  // instead of 102, which also lowers the checksum by 3, from 0xC196 to 0xC193.
  words[1] = 99;
  words[63] = 0;  // the write-back computes it
  SetService("EEPROM_INFO", REG_BINARY, BlockBytes(words));
  SetDevice("EEPROM_INFO", REG_BINARY, std::vector<BYTE>(100, 0x11));  // another length: absent
  m_pen->QueryEEPROMInHardwareKey();
  std::vector<USHORT> copy = Copy();
  EXPECT_EQ(copy[1], 99);
  EXPECT_TRUE(m_pen->IsEEPROMValid());
  // The expected block takes over the computed checksum, which IsEEPROMValid has just confirmed,
  // and then all 128 stored bytes can be compared.
  words[63] = copy[63];
  EXPECT_EQ(Device("EEPROM_INFO")->m_data, BlockBytes(words));

  // A service value of another length is not taken: the default block.
  Clean();
  SetService("EEPROM_INFO", REG_BINARY, std::vector<BYTE>(64, 0x22));
  m_pen->QueryEEPROMInHardwareKey();
  copy = Copy();
  EXPECT_TRUE(std::equal(kDefaultBlock, kDefaultBlock + 63, copy.begin()));
  EXPECT_EQ(copy[63], 0xC196);
}

TEST_F(CPenSettingsTest, CheckSumAndTheTablesFollowTheCopy) {
  // Loads the default block first, so that all table words not set below are known to be 0.
  m_pen->QueryEEPROMInHardwareKey();
  ExAcquireFastMutex(&m_pen->m_TableMutex);
  // The corners are X/Y pairs in the order LL, LR, UL, UR. All eight values differ, so a swapped
  // pair or axis would be noticed.
  const USHORT corners[8] = {110, 120, 1930, 115, 105, 1940, 1950, 1935};
  for (int i = 0; i < 8; ++i) m_pen->m_EEPROM[i] = corners[i];
  // The second set starts at word 33, and each value is one higher than in the first. This shows
  // that m_LinzInfo.Cal is filled from these words and not from words 0-7.
  for (int i = 0; i < 8; ++i) m_pen->m_EEPROM[33 + i] = static_cast<USHORT>(corners[i] + 1);
  // A table word is at 8 + 5 * row + column, here word 16. The low byte is dx and the high byte
  // dy, both signed: 0x05 is 5 and 0xFE is -2.
  m_pen->m_EEPROM[8 + 5 * 1 + 3] = 0xFE05;  // row 1, column 3: dx 5, dy -2
  m_pen->m_EEPROM[8 + 5 * 4 + 0] = 0x7F80;  // row 4, column 0: dx -128, dy 127
  // Released before the calls below, since Copy() takes the same mutex and a thread cannot acquire
  // a fast mutex twice.
  ExReleaseFastMutex(&m_pen->m_TableMutex);
  m_pen->UpdateCalInfoFromEEPROM();
  m_pen->UpdateLinzInfoFromEEPROM();

  const CAL_CORNERS& cal = m_pen->m_CalInfo;
  EXPECT_EQ(cal.lLLX, 110);
  EXPECT_EQ(cal.lLLY, 120);
  EXPECT_EQ(cal.lLRX, 1930);
  EXPECT_EQ(cal.lLRY, 115);
  EXPECT_EQ(cal.lULX, 105);
  EXPECT_EQ(cal.lULY, 1940);
  EXPECT_EQ(cal.lURX, 1950);
  EXPECT_EQ(cal.lURY, 1935);
  EXPECT_EQ(m_pen->m_LinzInfo.Cal.lLLX, 111);
  EXPECT_EQ(m_pen->m_LinzInfo.Cal.lULX, 106);
  EXPECT_EQ(m_pen->m_LinzInfo.Cal.lURY, 1936);
  // The table is indexed by column first and row second, the reverse of the order in the block.
  // Linz[1][3] is checked further down and must be 0, which rules out swapped indexes.
  EXPECT_EQ(m_pen->m_LinzInfo.Linz[3][1].dx, 5);
  EXPECT_EQ(m_pen->m_LinzInfo.Linz[3][1].dy, -2);
  EXPECT_EQ(m_pen->m_LinzInfo.Linz[0][4].dx, -128);
  EXPECT_EQ(m_pen->m_LinzInfo.Linz[0][4].dy, 127);
  EXPECT_EQ(m_pen->m_LinzInfo.Linz[1][3].dx, 0);

  TRANSFORM_SETTINGS snapshot;
  // The snapshot is a separate copy of the corners and the table, and it must agree with the live
  // values just updated.
  m_pen->SnapshotTransformSettings(&snapshot);
  EXPECT_EQ(0, std::memcmp(&snapshot.m_CalInfo, &cal, sizeof(cal)));
  EXPECT_EQ(snapshot.m_LinzInfo.Linz[3][1].dy, -2);

  // The checksum: 0x55 plus words 0-62, and the write-back sets word 63 to it.
  ULONG sum = 0x55;
  for (USHORT w : Copy()) sum += w;
  // The loop added all 64 words, so word 63 is taken out again. The sum is kept in 32 bits and cut
  // to 16 only in the comparison.
  sum -= Copy()[63];
  EXPECT_EQ(m_pen->CalcCheckSum(), static_cast<USHORT>(sum));
  // The corner and table words were changed directly, so word 63 still holds the sum of the
  // default block.
  EXPECT_FALSE(m_pen->IsEEPROMValid());
  // The write-back sets word 63 in memory as well as in the device key, so both hold the same
  // valid block afterwards.
  EXPECT_EQ(m_pen->UpdateEEPROMInHardwareKey(), STATUS_SUCCESS);
  EXPECT_TRUE(m_pen->IsEEPROMValid());
  EXPECT_EQ(Device("EEPROM_INFO")->m_data, BlockBytes(Copy().data()));
}

// ---------------------------------------------------------------------------------------------
// Physical size and the pen shift

TEST_F(CPenSettingsTest, PhysicalSizeOfZeroMeansNotSet) {
  struct Case {
    const char* what;
    std::optional<DWORD> deviceX;
    std::optional<DWORD> serviceX;
    ULONG expectedX;
    DWORD storedX;
    ULONG shift;
  };
  // The shift follows from sizes of the form 2^(11 + shift) - 1: 0x7FF gives 0, 4095 gives 1,
  // 0x3FFF gives 3 and 0xFFFF gives 5. A size that does not match, such as 1000, leaves the old
  // shift.
  const Case cases[] = {
      {"nothing stored: 0x3FFF stays", std::nullopt, std::nullopt, 0x3FFF, 0, 3},
      {"0 in the device key: 0x3FFF stays", 0, std::nullopt, 0x3FFF, 0, 3},
      {"service 0x7FF", std::nullopt, 0x7FF, 0x7FF, 0x7FF, 0},
      {"device 4095", 4095, 0x7FF, 4095, 4095, 1},
      {"device 0xFFFF", 0xFFFF, std::nullopt, 0xFFFF, 0xFFFF, 5},
      {"device 1000: shift unchanged", 1000, std::nullopt, 1000, 1000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    m_pen->m_PhySizeX = 0x3FFF;
    m_pen->m_PhySizeY = 0x3FFF;
    // No matching size in the table gives 2, so this value shows when the shift was left
    // unchanged.
    m_pen->m_PenShiftBit = 2;
    if (c.deviceX) SetDevice("PhySizeX", *c.deviceX);
    if (c.serviceX) SetService("PhySizeX", *c.serviceX);
    m_pen->QueryPhySizeInHardwareKey();
    // Has to follow the query, because the shift is derived from the size in memory.
    m_pen->DerivePenShiftBit();
    EXPECT_EQ(m_pen->m_PhySizeX.load(), c.expectedX);
    EXPECT_EQ(m_pen->m_PhySizeY.load(), 0x3FFFu);
    EXPECT_EQ(DeviceDword("PhySizeX"), c.storedX);
    // Y is found in neither key in any case. Memory keeps 0x3FFF while the device key receives 0,
    // so the next start again reads it as not set.
    EXPECT_EQ(DeviceDword("PhySizeY"), 0u);
    EXPECT_EQ(m_pen->m_PenShiftBit.load(), c.shift);
  }
}

// ---------------------------------------------------------------------------------------------
// Service-key switches

TEST_F(CPenSettingsTest, ServiceSwitchesTakeTheirValueOrKeepTheirInitialOne) {
  SetService("FixedInMouse", 0x0101);
  // Only the low byte of 0x0200 reaches the one-byte flag, so the query succeeds and the switch
  // still ends up off.
  SetService("NoWT", 0x0200);
  SetService("Transposed", 5);
  SetService("VIL2KIssueSolution", 1);
  m_pen->m_HybridModeFlag = 2;
  EXPECT_EQ(m_pen->QueryFixedInMouseInServiceKey(), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->QueryNoWTInServiceKey(), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->QueryTransposedInServiceKey(), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->QueryVIL2KIssueSolutionInServiceKey(), STATUS_SUCCESS);
  // An absent switch is reported as not found and the setting keeps the 2 it had. The queries
  // further down behave differently and go back to a fixed value.
  EXPECT_EQ(m_pen->QueryHybridModeInServiceKey(), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(m_pen->m_bFixedInMouseFlag.load(), 1);  // the low byte
  EXPECT_EQ(m_pen->m_NoWTFlag.load(), 0);
  EXPECT_EQ(m_pen->m_ulDevFlags.load(), 5u);
  EXPECT_EQ(m_pen->m_VIL2KIssueSolution.load(), 1u);
  EXPECT_EQ(m_pen->m_HybridModeFlag.load(), 2u);

  // IN_RANGE and PenTouchSwitchFlag return to 1 and 0 when absent; TOUCH_DISABLE to 0.
  m_pen->m_InRange = 0;
  m_pen->m_PenTouchSwitchFlag = 1;
  m_pen->m_TouchDisable = 1;
  m_pen->QueryInRangeInServiceKey();
  m_pen->QuerySupportPenTouchSwitchFlagInServiceKey();
  m_pen->QueryTouchDisableInServiceKey();
  EXPECT_EQ(m_pen->m_InRange.load(), 1u);
  EXPECT_EQ(m_pen->m_PenTouchSwitchFlag.load(), 0u);
  EXPECT_EQ(m_pen->m_TouchDisable.load(), 0u);
  SetService("IN_RANGE", 0);
  m_pen->QueryInRangeInServiceKey();
  // A stored 0 is a real value and must not be mistaken for an absent one, which would give 1.
  EXPECT_EQ(m_pen->m_InRange.load(), 0u);

  // UseIniDefault starts from 0 before every read.
  m_pen->m_UseIniDefault = 1;
  m_pen->QueryUseIniDefaultInServiceKey();
  EXPECT_EQ(m_pen->m_UseIniDefault.load(), 0u);
}

TEST_F(CPenSettingsTest, HybridMaxCountIsClampedToOneToSixty) {
  struct Case {
    std::optional<DWORD> service;
    ULONG expected;
  } const cases[] = {{std::nullopt, 10}, {25, 25}, {0, 1}, {60, 60}, {100, 60}, {0xFFFFFFFF, 60}};
  for (const Case& c : cases) {
    Clean();
    if (c.service) SetService("HybridMaxCount", *c.service);
    m_pen->m_HybridMaxCount = 33;
    m_pen->QueryHybridMaxCountInServiceKey();
    EXPECT_EQ(m_pen->m_HybridMaxCount.load(), c.expected) << (c.service ? *c.service : 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Rules from the product id

TEST_F(CPenSettingsTest, ProductIdsThatNeverTakeHidFramedCommandsClearTheFlag) {
  struct Case {
    USHORT pid;
    UCHAR expected;
  } const cases[] = {{0x0001, 0}, {0x4000, 0}, {0x4002, 0}, {0x4003, 1}, {0x4C00, 0}, {0x3000, 1},
                     {0x7400, 0}, {0x7300, 0}, {0xF200, 0}, {0x7100, 1}, {0xC002, 1}, {0x0000, 1}};
  for (const Case& c : cases) {
    // Set again for each case because the rule may have cleared it. The neighbours 0x4002, which
    // clears the flag, and 0x4003, which leaves it, mark one border of the rule.
    m_pen->m_bOnlyReportHIDPkt2Dev = 1;
    m_pen->ApplyOnlyReportHIDPktRule(c.pid);
    EXPECT_EQ(m_pen->m_bOnlyReportHIDPkt2Dev.load(), c.expected) << std::hex << c.pid;
  }
}

TEST_F(CPenSettingsTest, CalibrationSourceFollowsTheReportedProductIdWhenAutoSetIsOn) {
  // The table tests the ends of the product ranges, which are not alike: 0x48FE and 0xA0FE still
  // give 1 while 0x48FF and 0xA0FF give 0, but 0x76FF is included and 0x7700 is the first one
  // outside.
  struct Case {
    ULONG autoSet;
    USHORT pid;
    ULONG expected;
  } const cases[] = {{1, 0x7300, 1}, {1, 0x0C00, 0}, {1, 0x0000, 1}, {1, 0x0001, 1}, {1, 0x0002, 0},
                     {1, 0x4800, 1}, {1, 0x48FE, 1}, {1, 0x48FF, 0}, {1, 0x7200, 1}, {1, 0x76FF, 1},
                     {1, 0x7700, 0}, {1, 0xA0FE, 1}, {1, 0xA0FF, 0}, {0, 0x7300, 7}, {0, 0x0C00, 7}};
  for (const Case& c : cases) {
    m_pen->m_AutoSetCalSource = c.autoSet;
    // 7 is neither of the two results, so with auto-set off it must still be there afterwards.
    m_pen->m_CaliSource = 7;
    m_pen->ApplyAutoCalSource(c.pid);
    EXPECT_EQ(m_pen->m_CaliSource.load(), c.expected) << std::hex << c.pid;
  }
  EXPECT_FALSE(DeviceDword("CALI_SOURCE"));  // in memory only
}

TEST_F(CPenSettingsTest, AutoSetCalSourceAbsentKeepsItsInitialValue) {
  // The value in memory acts as the default here: the failed look-up must leave it at 1, and a 0
  // stored in the service key then switches it off.
  m_pen->m_AutoSetCalSource = 1;
  EXPECT_EQ(m_pen->QueryAutoSetCalSourceInServiceKey(), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(m_pen->m_AutoSetCalSource.load(), 1u);
  SetService("AUTO_SET_CALI_SOURCE", 0);
  EXPECT_EQ(m_pen->QueryAutoSetCalSourceInServiceKey(), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->m_AutoSetCalSource.load(), 0u);
}

}  // namespace
