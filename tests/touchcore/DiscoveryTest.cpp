// Finding controllers: the match rule, the three walks, and the open controller's life.
#include <algorithm>
#include <thread>

#include "tests/touchcore/TouchMachine.h"

using namespace touchtest;

namespace {

// The last argument decides whether 0x72FD hides behind a masked request. 0x72FD & 0xFF00 is
// 0x7200, so request 0x7200 would take it, yet with the rule on it matches only a request for
// 0x72FD itself. A request with low bits set gains nothing from the masks: 0x0101 & 0xFF00 is
// 0x0100, not 0x0001.
TEST(MatchRule, EqualOrUnderTheMasks) {
  struct Case {
    USHORT requestVid, requestPid, vid, pid;
    BOOL virtualRule, match;
  } cases[] = {
      {0x3F7A, 0x7200, 0x3F7A, 0x7201, TRUE, TRUE},   // 0xFF00 mask
      {0x3F7A, 0x7200, 0x3F7A, 0x72FD, TRUE, FALSE},  // the virtual panel only when asked for
      {0x3F7A, 0x7200, 0x3F7A, 0x72FD, FALSE, TRUE},
      {0x3F7A, 0x72FD, 0x3F7A, 0x72FD, TRUE, TRUE},
      {0x3F7A, 0xA000, 0x3F7A, 0xA123, TRUE, TRUE},   // 0xF000 mask
      {0x3F7A, 0x0001, 0x3F7A, 0x0001, TRUE, TRUE},
      {0x3F7A, 0x0001, 0x3F7A, 0x0101, TRUE, FALSE},
      {0x3F7A, 0x0001, 0x6B2D, 0x0001, TRUE, FALSE},  // another vendor
      {0x6B2D, 0x5804, 0x6B2D, 0x5804, TRUE, TRUE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchController(c.requestVid, c.requestPid, c.vid, c.pid, c.virtualRule), c.match)
        << std::hex << c.requestPid << " vs " << c.pid;
}

// One entry per callback, so the same index in paths and products describes one device. Only
// OnFoundEx fills pids; it stays empty after a plain walk.
struct CFound {
  std::vector<std::string> paths;
  std::vector<std::string> products;
  std::vector<USHORT> pids;
};

// The context must point to a CFound. The strings are copied, so the results don't depend on how
// long the walk keeps its buffers.
void WINAPI OnFound(LPVOID context, LPCSTR path, LPCSTR product, INT input, INT output) {
  auto* found = static_cast<CFound*>(context);
  found->paths.push_back(path);
  found->products.push_back(product);
  EXPECT_GT(input, 0);
  (void)output;
}

void WINAPI OnFoundEx(LPVOID context, LPCSTR path, LPCSTR product, INT, INT, USHORT, USHORT pid) {
  auto* found = static_cast<CFound*>(context);
  found->paths.push_back(path);
  found->products.push_back(product);
  found->pids.push_back(pid);
}

// Each row gives the count for one request under all three walks. For 0xC000 the refresh count is
// 4 controllers times 4 collections (vendor, touch-screen, mouse, pen) = 16.
TEST(Enumeration, TheThreeWalks) {
  struct Case {
    USHORT vid, pid;
    INT plain, extended, refresh;
  } cases[] = {
      {0x3F7A, 0x7200, 1, 2, 2},  // 0x7201 (and 0x72FD only in the extended walk); refresh adds the mouse collection
      {0x3F7A, 0x72FD, 1, 1, 2},
      {0x3F7A, 0xA000, 1, 1, 2},
      {0x3F7A, 0x0001, 1, 1, 2},
      // The four controllers as the driver reports them: one vendor collection each; refresh
      // also counts their touch-screen, mouse and pen collections (not the feature-only one).
      {0x3F7A, 0xC000, 4, 4, 16},
      {0x6B2D, 0x4500, 0, 0, 0},  // the driver's attributes outside hybrid mode
      {0x2C4D, 0x0107, 0, 0, 1},  // the mouse: no output report
      {0x6B2D, 0x5804, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // With no callback a walk still returns its count, so the table needs no collector.
    EXPECT_EQ(EnumHidTouch(nullptr, c.vid, c.pid, nullptr), c.plain) << std::hex << c.pid;
    EXPECT_EQ(EnumHidTouchEx(nullptr, c.vid, c.pid, nullptr), c.extended) << std::hex << c.pid;
    EXPECT_EQ(EnumHidTouchForRefresh(nullptr, c.vid, c.pid, nullptr), c.refresh) << std::hex << c.pid;
  }
  CFound found;
  EXPECT_EQ(EnumHidTouch(&found, 0x3F7A, 0x0001, OnFound), 1);
  ASSERT_EQ(found.paths.size(), 1u);
  EXPECT_EQ(found.products[0], "Match 0001");
  CFound ex;
  EXPECT_EQ(EnumHidTouchEx(&ex, 0x3F7A, 0x7200, OnFoundEx), 2);
  // The comparison is ordered: 0x7201 has to be reported before 0x72FD.
  EXPECT_EQ(ex.pids, std::vector<USHORT>({0x7201, 0x72FD}));
  // A controller's vendor collection, with the driver's product string.
  CFound controllers;
  EXPECT_EQ(EnumHidTouch(&controllers, 0x3F7A, 0xC000, OnFound), 4);
  // The position among the four controllers is not assumed. The path locates the entry, and its
  // offset then picks the product string.
  const auto at = std::find(controllers.paths.begin(), controllers.paths.end(), DescOf("resistive").szDevicePath);
  ASSERT_NE(at, controllers.paths.end());
  EXPECT_EQ(controllers.products[at - controllers.paths.begin()], "USB Touchscreen Digitizer");
}

TEST(Enumeration, AProductTextThatFillsItsBufferIsCut) {
  // The extended walk asks for 64 bytes (32 characters): a longer product string is cut there.
  struct CSilent : platform::hid::CHidDeviceBackend {
    // Completes every write at once with 0 and never produces a reply, which is enough for a
    // device that is only enumerated.
    void WriteReport(const std::vector<uint8_t>&, std::function<void(DWORD)> done) override { done(0); }
  };
  auto device = CreateVendorDevice(0x4800, u"A product string far longer than thirty-two characters",
                                   std::make_shared<CSilent>());
  CFound found;
  EXPECT_EQ(EnumHidTouchEx(&found, 0x3F7A, 0x4800, OnFoundEx), 1);
  ASSERT_EQ(found.products.size(), 1u);
  // Exactly 32 characters, ending at "than": the text takes all 64 bytes and leaves no room for a
  // terminator in them.
  EXPECT_EQ(found.products[0], "A product string far longer than");
  // Without this reset, products[0] would still be the cut text from the extended walk.
  found = {};
  EXPECT_EQ(EnumHidTouch(&found, 0x3F7A, 0x4800, OnFound), 1);
  EXPECT_EQ(found.products[0], "A product string far longer than thirty-two characters");
  device->Remove();
}

TEST(Open, RefusesBadDescriptionsAndListsTheController) {
  // Each bad description differs from a good one in a single field, so the refusal can only come
  // from that field.
  TOUCH_DEVICE_DESC bad = DescOf("resistive");
  bad.nInputLength = 65;
  EXPECT_EQ(OpenHidTouch(bad), nullptr);
  bad = DescOf("resistive");
  bad.nOutputLength = 0;
  EXPECT_EQ(OpenHidTouch(bad), nullptr);
  TOUCH_DEVICE_DESC unterminated = DescOf("resistive");
  // Fills the whole path array, leaving no terminating zero.
  std::memset(unterminated.szDevicePath, 'x', sizeof unterminated.szDevicePath);
  EXPECT_EQ(OpenHidTouch(unterminated), nullptr);

  HTOUCHDEV h = OpenHidTouch(DescOf("resistive"));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(g_HidTouchList.FindByPath(DescOf("resistive").szDevicePath));
  {
    CHidTouchRef touch = g_HidTouchList.Find(h);
    ASSERT_TRUE(touch);
    EXPECT_TRUE(touch->DevCheckDevice());
    EXPECT_TRUE(touch->Close());
  }
  // The first removal takes the handle off the list; a repeat finds nothing and returns 0.
  EXPECT_EQ(g_HidTouchList.Remove(h), 1);
  EXPECT_EQ(g_HidTouchList.Remove(h), 0);
  EXPECT_FALSE(g_HidTouchList.Find(h));
}

// A worker is held inside a device call by dropped 'E' replies while this thread closes and
// removes the same controller. The worker's own reference keeps the object alive until its call
// returns.
TEST(Open, ACloseDuringACallWaitsForTheCallToReturn) {
  platform::CClockSpeedScope fast(20);
  HTOUCHDEV h = OpenHidTouch(DescOf("pcap"));
  ASSERT_NE(h, nullptr);
  Controller("pcap")->WithModel([](sim::CControllerModel& model) {
    sim::CReplyFault drop;
    drop.m_bDrop = true;
    model.SetFault(drop, 'E');
    return 0;
  });
  // Starts at -1 so that the final 0 proves the call returned and failed.
  std::atomic<int> result{-1};
  std::thread caller([&] {
    CHidTouchRef touch = g_HidTouchList.Find(h);
    char name[64];
    result = touch->GetDevModelName(name);  // three unanswered tries
  });
  // Gives the worker time to look up the handle and enter the call before the close.
  Sleep(500);
  {
    CHidTouchRef touch = g_HidTouchList.Find(h);
    touch->Close();
  }
  EXPECT_EQ(g_HidTouchList.Remove(h), 1);  // the caller still holds the object
  // The worker writes to locals of this test, so it must finish before the result is read.
  caller.join();
  EXPECT_EQ(result.load(), 0);
  // The fault was set on the emulated controller, not on the handle, so closing the handle doesn't
  // clear it.
  Controller("pcap")->WithModel([](sim::CControllerModel& model) {
    model.ClearFaults();
    return 0;
  });
}

// Fills a CHidTouch by hand because OpenHidTouch refuses a length such as 65 before any reader
// starts. 3 and 65 lie just outside the two limits.
TEST(Open, AnInputLengthOutsideFourToSixtyFourEndsTheReaderAtOnce) {
  platform::CClockSpeedScope fast(50);
  for (INT length : {3, 65}) {
    CHidTouch touch;
    touch.m_hDevice = CreateFileA(DescOf("resistive").szDevicePath, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                  nullptr);
    touch.m_nInputLength = length;
    touch.m_nOutputLength = 64;
    ASSERT_TRUE(touch.StartThread());
    // A thread handle is signalled when its thread ends, so this wait succeeds only if the reader
    // has quit.
    EXPECT_EQ(WaitForSingleObject(touch.m_hReadThread, 5000), WAIT_OBJECT_0) << length;
    EXPECT_EQ(touch.DevCheckDevice(), 0) << length;  // the reply is never read
  }
}

}  // namespace
