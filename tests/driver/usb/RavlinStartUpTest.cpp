// ravlin's start through PnP with emulated controllers: identification, the projected-capacitive
// queries, the calibration block from the controller or from the registry copy, a controller in
// its boot loader, a damaged block read again, and the settings a fresh device key receives.
#include "tests/driver/usb/RavlinFixture.h"

namespace ravlintest {
namespace {

using sim::CControllerIdentity;

class RavlinStartUp : public CRavlinTest {};

// A projected-capacitive controller: '9', 'F', 'E', 'D', then the four queries, in that order; the
// replies land in the device's members, and CALI_SOURCE follows the product id the controller
// reports (AUTO_SET_CALI_SOURCE defaults to 1).
TEST_F(RavlinStartUp, PcapControllerIsIdentifiedAndQueried) {
  struct Case {
    uint16_t infoPid;
    ULONG caliSource;
  };
  for (const Case c : {Case{0x7300, 1}, Case{0x0C00, 0}}) {
    SCOPED_TRACE(c.infoPid);
    // Real time: every query is answered within its first time-out, even under a sanitizer.
    CControllerIdentity id = CControllerIdentity::Pcap();
    id.m_byFunctionSupport = 0x23;  // virtual keys and active pen
    id.m_byVirtualKeys = 4;
    id.m_byMaxContacts = 5;
    id.m_wPhysMaxX = 3000;
    id.m_wPhysMaxY = 2000;
    id.m_wInfoProductId = c.infoPid;
    Plug(id);
    CRavLinPen* pen = Pen();
    ASSERT_NE(pen, nullptr);
    // The start waited for the device information.
    EXPECT_TRUE(pen->m_bDevInfoReceived.load());
    EXPECT_EQ(pen->ProductIdOfDevice(), 0x7900);
    EXPECT_EQ(pen->MaxPacketSize(), 64u);
    EXPECT_STREQ(pen->m_szModelName, "PCAP3200");
    EXPECT_STREQ(pen->m_szChipName, "TK3200");
    EXPECT_STREQ(pen->m_szFirmwareVersion, "1.20");
    EXPECT_TRUE(pen->m_bIsPCAP.load());
    EXPECT_FALSE(pen->m_bIsBootLoader.load());
    EXPECT_TRUE(pen->m_bEEPROMOk.load());  // a PCAP model needs no block from the controller
    EXPECT_EQ(pen->m_ucFunctionSupport.load(), 0x23);
    EXPECT_EQ(pen->m_ucVKInfo_VKNums.load(), 4);
    EXPECT_EQ(pen->m_PenMaxX.load(), 0x1000);  // pen maxima of 0x4000 become 0x1000 here
    EXPECT_EQ(pen->m_PenMaxY.load(), 0x1000);
    EXPECT_EQ(pen->m_PenPressureLevels.load(), 0x400);
    EXPECT_EQ(pen->m_HybridModeFlag.load(), 2u);
    EXPECT_EQ(pen->m_HybridMaxCount.load(), 5u);
    EXPECT_EQ(pen->m_PhySizeX.load(), 3000u);
    EXPECT_EQ(pen->m_PhySizeY.load(), 2000u);
    EXPECT_EQ(pen->m_DevInfo.DevPid, c.infoPid);
    EXPECT_EQ(pen->m_CaliSource.load(), c.caliSource);
    EXPECT_TRUE(platform::hid::HidDeviceOfStack(m_port->Pdo()) != nullptr);

    const std::vector<Packet> order = {Cmd({0x02, '9', 0x02}),     Cmd({0x01, 'F'}),
                                       Cmd({0x01, 'E'}),           Cmd({0x01, 'D'}),
                                       Cmd({0x03, '?', 'k', 0x00}), Cmd({0x03, '?', 'k', 0x02}),
                                       Cmd({0x03, '?', 'k', 0x01}), Cmd({0x02, '6', 0x14})};
    // Each is asked once; a query whose reply a busy host delivers after its time-out is asked
    // again, which changes neither the order nor the outcome.
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_GE(CountCommand(order[i]), 1u) << i;
      if (i > 0) {
        EXPECT_TRUE(Before(order[i - 1], order[i])) << i;
      }
    }
    EXPECT_EQ(CountCommands([](const Packet& p) { return p.size() > 2 && p[2] == 'C'; }), 0u);
    m_controller->Unplug();
    m_commands.clear();
  }
}

// A resistive controller with CALI_SOURCE 1 gives its block word by word; the driver's copy,
// the derived corners and the device key's EEPROM_INFO follow it. With CALI_SOURCE 0 the stored
// copy is used and no word is asked for.
TEST_F(RavlinStartUp, CalibrationBlockFromTheControllerOrFromTheRegistryCopy) {
  platform::CClockSpeedScope fast(5);
  const CControllerIdentity id = CControllerIdentity::Resistive();
  const sim::CEepromWords controllerWords = EepromWithCorners(id, 200);

  // CALI_SOURCE 1 in the service key: the fresh device key takes it.
  Registry().SetDword(ServiceKey(), "CALI_SOURCE", 1);
  const std::u16string instance = FreshInstance("calsource");
  Plug(id, controllerWords, true, instance);
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  EXPECT_FALSE(pen->m_bIsPCAP.load());
  EXPECT_FALSE(pen->m_bIsBootLoader.load());
  EXPECT_STREQ(pen->m_szModelName, "ZAR2100");
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() != 0; }));
  for (uint8_t w = 0; w < 64; ++w) EXPECT_EQ(CountCommand(Cmd({0x02, 'C', w})), 1u) << int(w);
  EXPECT_EQ(0, std::memcmp(pen->m_EEPROM, controllerWords.data(), 128));
  EXPECT_EQ(pen->m_CalInfo.lLLX, 200);
  EXPECT_EQ(pen->m_CalInfo.lULX, 204);
  EXPECT_EQ(pen->m_CalInfo.lURY, 207);
  EXPECT_EQ(pen->m_LinzInfo.Cal.lLLX, 333);
  EXPECT_EQ(DeviceDword("CALI_SOURCE"), 1u);
  EXPECT_EQ(DeviceValue("EEPROM_INFO"), BlockBytes(controllerWords.data()));
  // No PCAP query went to a resistive controller.
  EXPECT_EQ(CountCommands([](const Packet& p) { return p.size() > 2 && (p[2] == '?' || p[2] == '6'); }), 0u);
  m_controller->Unplug();
  m_commands.clear();

  // The same device again with CALI_SOURCE 0 in its key and another block stored there.
  Registry().SetDword(ServiceKey(), "CALI_SOURCE", 0);
  uint16_t stored[64];
  const sim::CEepromWords storedWords = EepromWithCorners(id, 300);
  std::memcpy(stored, storedWords.data(), sizeof(stored));
  Plug(id, controllerWords, false, instance);
  Registry().SetDword(DeviceKey(), "CALI_SOURCE", 0);
  const auto block = BlockBytes(stored);
  Registry().SetValue(DeviceKey(), "EEPROM_INFO", REG_BINARY, block);
  ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
  pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() && !pen->m_EEPROMThread.IsRunning(); }));
  EXPECT_EQ(pen->m_CaliSource.load(), 0u);
  EXPECT_EQ(0, std::memcmp(pen->m_EEPROM, stored, sizeof(stored)));
  EXPECT_EQ(pen->m_CalInfo.lLLX, 300);
  EXPECT_EQ(CountCommands([](const Packet& p) { return p.size() > 2 && p[2] == 'C'; }), 0u);
  EXPECT_EQ(DeviceValue("EEPROM_INFO"), block);
}

// A controller running its boot loader ('9' answers with its version), and one that never
// identifies itself, start and are taken to be in the boot loader: no PCAP query, and their
// points never reach Windows.
TEST_F(RavlinStartUp, BootLoaderControllerStartsAndReportsNoPoints) {
  enum class EKind { BootLoader, Silent };
  for (const EKind kind : {EKind::BootLoader, EKind::Silent}) {
    SCOPED_TRACE(kind == EKind::BootLoader ? "boot loader" : "silent");
    // The boot loader answers: on the real clock, as its replies must come within the driver's
    // wait for them (300 ms, a few host milliseconds on a fast clock). The silent controller's
    // time-outs are what its silence makes: they may pass quickly.
    platform::CClockSpeedScope fast(kind == EKind::BootLoader ? 1 : 50);
    Plug(CControllerIdentity::Pcap(), std::nullopt, false);
    if (kind == EKind::BootLoader) {
      m_controller->WithModel([](sim::CControllerModel& model) {
        const uint8_t invalidate[] = {0x0A, 0x05, ':', 0xFE, 0x5A, 0xA5, 0x3C};
        const uint8_t reset[] = {0x0A, 0x02, ':', 0xFF};
        model.OnOutputReport(invalidate, sizeof(invalidate));
        model.OnOutputReport(reset, sizeof(reset));
        return model.InBootLoader();
      });
    } else {
      // Nothing is answered but the loopback.
      m_controller->WithModel([](sim::CControllerModel& model) {
        sim::CReplyFault drop;
        drop.m_bDrop = true;
        model.SetFault(drop);
        model.SetFault(sim::CReplyFault{}, 'A');
        return 0;
      });
    }
    ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
    CRavLinPen* pen = Pen();
    ASSERT_NE(pen, nullptr);
    EXPECT_TRUE(pen->m_bIsBootLoader.load());
    EXPECT_TRUE(pen->m_bEEPROMOk.load());
    EXPECT_TRUE(pen->m_bDevInfoReceived.load());
    ASSERT_TRUE(WaitUntil([&] { return pen->bGetLoopBackFlag.load() != 0; }));
    EXPECT_EQ(CountCommands([](const Packet& p) { return p.size() > 2 && (p[2] == '?' || p[2] == '6'); }), 0u);
    if (kind == EKind::Silent) {
      EXPECT_EQ(CountCommand(Cmd({0x01, 'D'})), 3u);
    }

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_controller->SendPoint(1024, 1024, i < 2));
    ASSERT_TRUE(WaitUntil([&] { return m_port->QueuedTransfers() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(platform::hid::InputSink().Count(), 0u);
    m_controller->Unplug();
    m_commands.clear();
  }
}

// A controller whose word 63 arrives wrong once: the read goes back to word 0 and only the
// second, valid block is taken. The device key keeps its earlier copy until then.
class CDamagedChecksumController : public sim::CUsbTouchController {
 public:
  using CUsbTouchController::CUsbTouchController;
  USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, const std::vector<BYTE>& data) override {
    const bool word63 = data == Packet{0x0A, 0x02, 'C', 63};
    const bool word0 = data == Packet{0x0A, 0x02, 'C', 0};
    if (word0 && m_damaged && !m_seenRestart) {
      // The first block failed its check: nothing may have gone to the registry or the gate.
      platform::registry::CRegistryValue value;
      if (Registry().GetValue(m_deviceKey, "EEPROM_INFO", &value) == ERROR_SUCCESS) m_keyAtRestart = value.m_data;
      m_okAtRestart = m_pen.load() && m_pen.load()->m_bEEPROMOk.load();
      m_seenRestart = true;
    }
    if (word63 && !m_damaged) {
      m_damaged = true;
      const uint16_t good = WithModel([](sim::CControllerModel& m) { return m.Eeprom()[63]; });
      WithModel([&](sim::CControllerModel& m) {
        m.SetEepromWord(63, static_cast<uint16_t>(good ^ 0x0101));
        return 0;
      });
      const USBD_STATUS status = CUsbTouchController::OnVendorControlOut(setup, data);
      WithModel([&](sim::CControllerModel& m) {
        m.SetEepromWord(63, good);
        return 0;
      });
      return status;
    }
    return CUsbTouchController::OnVendorControlOut(setup, data);
  }

  std::string m_deviceKey;
  std::atomic<CRavLinPen*> m_pen{nullptr};
  std::atomic<bool> m_damaged{false};
  std::atomic<bool> m_seenRestart{false};
  std::vector<BYTE> m_keyAtRestart;
  bool m_okAtRestart = true;
};

TEST_F(RavlinStartUp, DamagedBlockIsReadAgainAndStoredOnlyWhenValid) {
  platform::CClockSpeedScope fast(5);
  const CControllerIdentity id = CControllerIdentity::Resistive();
  const sim::CEepromWords words = EepromWithCorners(id, 250);
  Registry().SetDword(ServiceKey(), "CALI_SOURCE", 1);
  auto controller = std::make_shared<CDamagedChecksumController>(id, words);
  m_controller = controller;
  platform::usb::CUsbPlugOptions options;
  options.Start = false;
  m_port = m_controller->Plug("ravlin", options);
  ASSERT_TRUE(m_port);
  controller->m_deviceKey = DeviceKey();
  StartInBackground();
  ASSERT_TRUE(WaitUntil([&] { return Pen() != nullptr; }));
  controller->m_pen = Pen();
  m_starter.join();
  ASSERT_EQ(m_startStatus.load(), STATUS_SUCCESS);
  CRavLinPen* pen = Pen();
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() != 0; }));

  EXPECT_TRUE(controller->m_damaged);
  ASSERT_TRUE(controller->m_seenRestart);
  EXPECT_FALSE(controller->m_okAtRestart);
  // At the restart the key still held the built-in default block the start wrote.
  ASSERT_EQ(controller->m_keyAtRestart.size(), 128u);
  EXPECT_EQ(controller->m_keyAtRestart[126] | controller->m_keyAtRestart[127] << 8, 0xC196);
  // Every word was asked for twice, in order, and the valid block is what stays.
  for (uint8_t w = 0; w < 64; ++w) EXPECT_EQ(CountCommand(Cmd({0x02, 'C', w})), 2u) << int(w);
  EXPECT_EQ(0, std::memcmp(pen->m_EEPROM, words.data(), 128));
  EXPECT_TRUE(pen->IsEEPROMValid());
  EXPECT_EQ(pen->m_CalInfo.lLLX, 250);
  EXPECT_EQ(DeviceValue("EEPROM_INFO"), BlockBytes(words.data()));
}

// A fresh device key receives all sixteen per-device values: from the service key where it has
// them, else the defaults. A value already in the device key wins and is left alone.
TEST_F(RavlinStartUp, FreshDeviceKeyGetsEveryValueFromServiceKeyOrDefault) {
  platform::CClockSpeedScope fast(20);
  Registry().SetDword(ServiceKey(), "BEEP_FREQUENCY", 2500);
  Registry().SetDword(ServiceKey(), "ConstRange", 77);
  Registry().SetDword(ServiceKey(), "BEEP_DURATION", 400);  // the device key has its own
  const std::u16string instance = FreshInstance("fresh");
  Plug(CControllerIdentity::Resistive(), std::nullopt, false, instance);
  Registry().SetDword(DeviceKey(), "BEEP_DURATION", 300);
  ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);

  struct Expect {
    const char* name;
    DWORD value;
  };
  const Expect dwords[] = {
      {"BEEP_FREQUENCY", 2500}, {"BEEP_DURATION", 300}, {"BEEP_MODE", 0},  {"CALI_SOURCE", 0},
      {"AUTO_RIGHT_BUTTON", 0}, {"AUTO_RIGHT_BUTTON_DURATION", 50},       {"REPORT_ID", 6},
      {"TouchEmulMode", 0},     {"TOUCH_DISABLE", 0}, {"Def2Multi", 0},    {"PhySizeX", 0},
      {"PhySizeY", 0},          {"ConstMode", 1},     {"ConstRange", 77},
  };
  for (const Expect& e : dwords) {
    SCOPED_TRACE(e.name);
    const auto stored = DeviceDword(e.name);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, e.value);
  }
  EXPECT_EQ(pen->m_BeepFrequency.load(), 2500u);
  EXPECT_EQ(pen->m_BeepDuration.load(), 300u);
  EXPECT_EQ(pen->m_ulConstRange.load(), 77u);
  EXPECT_EQ(pen->m_ActiveReportID.load(), 6u);

  const std::vector<BYTE> edge = DeviceValue("EdgeInfo");
  const std::vector<BYTE> expectedEdge = {100, 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 100, 0,
                                          0,   0, 0, 0, 0, 0,   0, 0, 0, 0, 1,   0, 0, 0};
  EXPECT_EQ(edge, expectedEdge);
  const std::vector<BYTE> eeprom = DeviceValue("EEPROM_INFO");
  ASSERT_EQ(eeprom.size(), 128u);
  const uint16_t defaults[] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(eeprom[2 * i] | eeprom[2 * i + 1] << 8, defaults[i]) << i;
  EXPECT_EQ(eeprom[126] | eeprom[127] << 8, 0xC196);

  // The same device plugged again: a later change in the service key does not reach it.
  m_controller->Unplug();
  Registry().SetDword(ServiceKey(), "BEEP_FREQUENCY", 3100);
  Plug(CControllerIdentity::Resistive(), std::nullopt, true, instance);
  EXPECT_EQ(Pen()->m_BeepFrequency.load(), 2500u);
  EXPECT_EQ(DeviceDword("BEEP_FREQUENCY"), 2500u);
}

}  // namespace
}  // namespace ravlintest
