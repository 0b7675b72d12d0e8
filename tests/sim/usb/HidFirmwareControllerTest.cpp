// The emulated controller whose firmware is a HID device of its own, seen from user mode: its
// attributes and vendor collection, command packets written to the collection and the replies
// read back, raw touches, a held reply, and the cable pulled.
#include <gtest/gtest.h>
#include <hidsdi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/hidclass/HidClass.h"
#include "sim/usb/HidFirmwareController.h"

namespace {

using Bytes = std::vector<uint8_t>;

class HidFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CControllerIdentity id = sim::CControllerIdentity::Tobrely();
    id.m_bAnswersItems = true;
    m_controller = std::make_shared<sim::CHidFirmwareController>(id, sim::FactoryEeprom(id));
    ASSERT_TRUE(m_controller->Plug(u"Tobrely Panel", u"TirokaTouch"));
    ASSERT_EQ(m_controller->Device()->InterfacePaths().size(), 1u);
    m_path = m_controller->Device()->InterfacePaths()[0];
    // Overlapped, so that Read can give up after its timeout and cancel; a synchronous handle
    // would block the test when no report comes.
    m_file = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
    // Manual-reset and shared by Write and Read, so only one operation may be in flight on the
    // handle at a time.
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(m_event);
    // The cable test can leave m_file invalid when it stops at a failed assertion, hence the
    // check.
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_controller->Unplug();
  }
  // Sends the packet as a full 64-byte output report, padded with zeros, and waits without a
  // timeout until the write ends. The packet must not be longer than 64 bytes, because it is
  // copied into a fixed buffer.
  bool Write(const Bytes& packet) {
    BYTE report[64] = {};
    std::memcpy(report, packet.data(), packet.size());
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    DWORD written = 0;
    return WriteFile(m_file, report, 64, &written, &ov) || GetOverlappedResult(m_file, &ov, &written, TRUE);
  }
  // The next input report, or empty when none comes within `ms`.
  Bytes Read(DWORD ms = 5000) {
    BYTE buffer[64] = {};
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    // The previous operation may have left the manual-reset event signalled; the wait below has to
    // start from an unsignalled one.
    ResetEvent(m_event);
    DWORD got = 0;
    if (!ReadFile(m_file, buffer, 64, &got, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return {};
      if (WaitForSingleObject(m_event, ms) != WAIT_OBJECT_0) {
        // The buffer and the OVERLAPPED live on this stack frame. Cancelling only asks for the end
        // of the read, so the function waits for the real completion before it returns; otherwise
        // a late report would be written into a dead frame.
        CancelIo(m_file);
        GetOverlappedResult(m_file, &ov, &got, TRUE);
        return {};
      }
      if (!GetOverlappedResult(m_file, &ov, &got, FALSE)) return {};
    }
    // Only the first six bytes of the 64 are handed back, which is why the expected replies in the
    // tests are six bytes long and padded with zeros where the reply is shorter.
    return Bytes(buffer, buffer + 6);
  }

  std::shared_ptr<sim::CHidFirmwareController> m_controller;
  std::string m_path;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  HANDLE m_event = nullptr;
};

TEST_F(HidFirmware, UserModeSeesTheControllersOwnIdentityAndOneVendorCollection) {
  EXPECT_EQ(m_path.rfind("\\\\?\\hid#vid_3f7a&pid_7400#", 0), 0u) << m_path;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  ASSERT_TRUE(HidD_GetAttributes(m_file, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x3F7A);
  EXPECT_EQ(attributes.ProductID, 0x7400);
  WCHAR text[32] = {};
  ASSERT_TRUE(HidD_GetProductString(m_file, text, sizeof text));
  EXPECT_EQ(std::u16string(text), u"Tobrely Panel");
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(m_file, &preparsed));
  HIDP_CAPS caps{};
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  // HidP_GetCaps has filled caps by now, so the preparsed data can go before the values are
  // checked.
  HidD_FreePreparsedData(preparsed);
  EXPECT_EQ(caps.UsagePage, 0xFF00);
  EXPECT_EQ(caps.InputReportByteLength, 64);
  EXPECT_EQ(caps.OutputReportByteLength, 64);
}

TEST_F(HidFirmware, CommandsGoToTheControllerAndItsRepliesComeBack) {
  const struct {
    const char* name;
    Bytes packet;
    Bytes reply;
  } cases[] = {
      {"item answered by the firmware", {3, 2, '4', 0}, {3, 2, '3', 0, 0, 0}},
      {"parameter word 192 with 'C'", {3, 2, 'C', 0xC0}, {3, 4, 'C', 0xC0, 0x00, 0x01}},
      {"model name", {3, 1, 'E'}, {3, 4, 'E', 7, 'T', 'O'}},
  };
  // Each reply is read before the next command is written, so a reply cannot be matched to the
  // wrong case. Word 192 is 0xC0, which the reply repeats before its two value bytes; the model
  // name is checked only as far as its first two letters.
  for (const auto& c : cases) {
    ASSERT_TRUE(Write(c.packet)) << c.name;
    EXPECT_EQ(Read(), c.reply) << c.name;
  }
  const auto commands = m_controller->TakeCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1][2], 'C');
  EXPECT_EQ(commands[1].size(), 64u) << "as written: the whole output report";
}

TEST_F(HidFirmware, RawTouchesOnlyWhileRawReportingIsOn) {
  // Raw reporting is off after plugging in. The '4' command with 0 turns it on and with 1 turns it
  // off, and SendRawPoint returns false while it is off.
  EXPECT_FALSE(m_controller->SendRawPoint(100, 200, true));
  ASSERT_TRUE(Write({3, 2, '4', 0}));
  // Takes the command's own reply off the queue; left there, it would be read in place of the
  // touch.
  ASSERT_FALSE(Read().empty());
  ASSERT_TRUE(m_controller->SendRawPoint(100, 200, true));
  EXPECT_EQ(Read(), (Bytes{3, 0x81, 100, 0, 200, 0}));
  ASSERT_TRUE(Write({3, 2, '4', 1}));
  ASSERT_FALSE(Read().empty());
  EXPECT_FALSE(m_controller->SendRawPoint(100, 200, true));
}

TEST_F(HidFirmware, AHeldReplyWaitsForItsRelease) {
  m_controller->HoldReplies('{');
  // The reply to 'x' carries '{' as its command byte, so the hold has to name the reply's byte and
  // not the command's.
  ASSERT_TRUE(Write({3, 2, 'x', 0xC0}));
  ASSERT_TRUE(Write({3, 1, 'A'}));
  EXPECT_EQ(Read(), (Bytes{3, 1, 'A', 0, 0, 0})) << "other replies pass";
  EXPECT_EQ(m_controller->HeldReplies(), 1u);
  // A short timeout is enough here: the reply is known to be held, and this shows that it does not
  // slip out behind the 'A' reply.
  EXPECT_TRUE(Read(50).empty());
  m_controller->ReleaseReplies();
  EXPECT_EQ(Read(), (Bytes{3, 4, '{', 0xC0, 0x00, 0x01}));
  EXPECT_EQ(m_controller->HeldReplies(), 0u);
}

TEST_F(HidFirmware, PullingTheCableEndsTheCollectionAndPluggingBringsItBack) {
  m_controller->Unplug();
  EXPECT_FALSE(m_controller->IsPlugged());
  EXPECT_TRUE(Read().empty()) << "reads fail once the device is gone";
  EXPECT_FALSE(Write({3, 1, 'A'}));
  EXPECT_FALSE(m_controller->Send({3, 1, 'A'}));
  // The old handle belongs to the device that is gone. It is closed before m_file is overwritten,
  // so that it does not leak and TearDown closes just the current one.
  CloseHandle(m_file);
  m_file = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(m_file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(m_controller->Plug(u"Tobrely Panel", u"TirokaTouch"));
  EXPECT_FALSE(m_controller->Plug(u"Tobrely Panel", u"TirokaTouch")) << "plugged in already";
  // The path is asked for again, since plugging in creates the interface anew and the old path
  // need not be the one that opens it.
  m_path = m_controller->Device()->InterfacePaths()[0];
  m_file = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write({3, 1, 'A'}));
  EXPECT_EQ(Read(), (Bytes{3, 1, 'A', 0, 0, 0}));
}

}  // namespace
