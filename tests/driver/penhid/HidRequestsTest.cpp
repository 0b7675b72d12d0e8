// Feature reports, write reports and the read-report queue of the pen device, driven through
// its device stack as the class driver drives it.
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win32/RegistryStore.h"
#include "tests/driver/support/PenTestDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pentest::CPenDeviceTest;

// A request sent without waiting: its IRP stays valid until it completes.
struct CAsyncRequest {
  // The event and the status block are written when the IRP completes, so this struct must stay at
  // the same address and outlive the request.
  KEVENT Event{};
  IO_STATUS_BLOCK Iosb{};
  PIRP Irp = nullptr;
  // This is what IoCallDriver returned. STATUS_PENDING means the driver kept the request; another
  // value here means it was already decided during the call, and the final status is then also in
  // Iosb.
  NTSTATUS Dispatch = STATUS_SUCCESS;
  Bytes Buffer;
  // Used only for feature requests. It lives here and not on the stack of Begin because a pending
  // request still needs the packet after Begin has returned.
  HID_XFER_PACKET Transfer{};
};

class CHidRequestsTest : public CPenDeviceTest {
 protected:
  void SetUp() override {
    CPenDeviceTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function, so this check keeps
    // m_pen from being used when the device was not created.
    if (HasFatalFailure()) return;
    m_pen->m_HybridModeFlag = 0;
  }

  // `feature`: the buffer is a report (starting with these bytes) in a transfer packet.
  CAsyncRequest& Begin(ULONG code, ULONG bufferLength, Bytes feature = {}) {
    // Allocated on the heap because m_requests may move its elements as it grows. The driver's
    // pointers to the event, status block and buffer, and the reference handed to the test, stay
    // good when later requests are added.
    auto request = std::make_unique<CAsyncRequest>();
    KeInitializeEvent(&request->Event, NotificationEvent, FALSE);
    // A read of 8 bytes gets a 24-byte buffer while the driver is told 8, so the last 16 bytes
    // must still be 0xEE afterwards. The same pattern inside the length shows whether zero padding
    // was really written.
    request->Buffer.assign(bufferLength + 16, 0xEE);  // bytes past the length show overruns
    void* output = request->Buffer.data();
    ULONG outputLength = bufferLength;
    // For a feature request the output is the packet, and the packet points at the buffer. Its
    // reportId stays 0, so the report id travels only as byte 0 of the buffer. The report given
    // must not be longer than the buffer.
    if (!feature.empty()) {
      std::copy(feature.begin(), feature.end(), request->Buffer.begin());
      request->Transfer.reportBuffer = request->Buffer.data();
      request->Transfer.reportBufferLen = bufferLength;
      output = &request->Transfer;
      outputLength = sizeof(HID_XFER_PACKET);
    }
    PDEVICE_OBJECT top = m_node->Top();
    // TRUE builds an internal device control request, which is how the class driver talks to a HID
    // minidriver. The I/O manager frees this IRP on completion, so tests may use Irp, for example
    // to cancel it, only while the request is pending.
    request->Irp = IoBuildDeviceIoControlRequest(code, top, nullptr, 0, output, outputLength, TRUE, &request->Event,
                                                 &request->Iosb);
    request->Dispatch = IoCallDriver(top, request->Irp);
    m_requests.push_back(std::move(request));
    return *m_requests.back();
  }
  CAsyncRequest& BeginRead(ULONG length = 64) { return Begin(IOCTL_HID_READ_REPORT, length); }

  // Polls the event about once a millisecond. The timeout counts sleeps, not clock time, so the
  // wait can last longer than timeoutMs but gives up no earlier.
  static bool Wait(CAsyncRequest& request, int timeoutMs = 5000) {
    for (int i = 0; i < timeoutMs; ++i) {
      if (KeReadStateEvent(&request.Event)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Catches a completion that came during the last sleep.
    return KeReadStateEvent(&request.Event) != 0;
  }
  // Gives the worker threads 50 ms to complete the request wrongly. The dispatch status is checked
  // too, so a request that was finished inside IoCallDriver never counts as pending.
  static bool StaysPending(CAsyncRequest& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return request.Dispatch == STATUS_PENDING && !KeReadStateEvent(&request.Event);
  }

  // Plays the part of the device by putting raw bytes straight into the receive FIFO, where the
  // read thread finds them. A short write fails the test, since half a report would make later
  // waits time out for the wrong reason.
  void ToReader(const Bytes& bytes) {
    ASSERT_EQ(m_pen->m_pRxFifo->Write(bytes.data(), 1, static_cast<ULONG>(bytes.size())), bytes.size());
  }

  // A write report (64 bytes in an MDL, as the class driver sends it).
  NTSTATUS WriteReport(Bytes report, ULONG_PTR* information = nullptr, PFILE_OBJECT owner = nullptr,
                       bool withMdl = true) {
    // `report` is a by-value parameter, so the memory described by the MDL lasts until this call
    // returns. The lambda fills in the stack location by hand because the data travels in the MDL
    // and not in an input or output buffer.
    return m_node->SendIrp(
        IRP_MJ_INTERNAL_DEVICE_CONTROL, 0,
        [&](PIRP irp, PIO_STACK_LOCATION stack) {
          stack->FileObject = owner;
          stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_HID_WRITE_REPORT;
          if (withMdl) {
            irp->MdlAddress = IoAllocateMdl(report.data(), static_cast<ULONG>(report.size()), FALSE, FALSE, nullptr);
            MmBuildMdlForNonPagedPool(irp->MdlAddress);
            // The MDL is remembered here so that TearDown can free it after the device is gone.
            m_mdls.push_back(irp->MdlAddress);
          }
        },
        information);
  }
  // Bytes after `head` hold `fill`, which makes the copied tail of a packet visible. `head` must
  // have at most 64 bytes, as the copy is not bounded.
  static Bytes Report64(std::initializer_list<uint8_t> head, uint8_t fill = 0x11) {
    Bytes report(64, fill);
    std::copy(head.begin(), head.end(), report.begin());
    return report;
  }

  // The synchronous counterpart of Begin for feature reports. The driver works on the caller's
  // buffer in place, so a test reads the answer from `buffer`; an empty buffer gives report id 0.
  NTSTATUS Feature(ULONG code, Bytes* buffer, ULONG_PTR* information = nullptr) {
    HID_XFER_PACKET transfer{buffer->data(), static_cast<ULONG>(buffer->size()), buffer->empty() ? UCHAR(0) : (*buffer)[0]};
    return Internal(code, nullptr, 0, &transfer, sizeof(transfer), information);
  }

  // TakeSent empties the list, so packets are collected over several polls. The result can hold
  // more than `count` packets, or fewer after the timeout, which is why callers check its size.
  std::vector<Bytes> WaitSent(size_t count, int timeoutMs = 5000) {
    std::vector<Bytes> all;
    for (int i = 0; i < timeoutMs; ++i) {
      for (auto& p : m_pen->TakeSent()) all.push_back(std::move(p));
      if (all.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all;
  }
  // Drains the transmit FIFO and shrinks the result to the number of bytes read. Draining matters
  // in loops, where every case must start with an empty FIFO.
  Bytes TakeTxFifo() {
    Bytes out(1024);
    out.resize(m_pen->m_pTxFifo->Read(out.data(), 1, 1024));
    return out;
  }
  // Starting the workers sends one packet by itself. It is taken out here so that a later
  // WaitSent(1) returns the packet of the test and not this one.
  void StartAndSkipLoopback() {
    ASSERT_EQ(m_pen->StartWorkers(), STATUS_SUCCESS);
    ASSERT_EQ(WaitSent(1).size(), 1u);
  }

  void TearDown() override {
    CPenDeviceTest::TearDown();
    // Checked after the base tear-down, so requests a test left queued must be complete by then.
    // One still pending would later write to a status block and event that are destroyed with
    // m_requests.
    for (auto& request : m_requests) EXPECT_TRUE(KeReadStateEvent(&request->Event)) << "a request never completed";
    for (PMDL mdl : m_mdls) IoFreeMdl(mdl);
  }

  std::vector<std::unique_ptr<CAsyncRequest>> m_requests;
  std::vector<PMDL> m_mdls;
};

// ---- Read reports ----

TEST_F(CHidRequestsTest, ReadAndWriteAreRefusedWhileTheirThreadsAreStopped) {
  CAsyncRequest& read = BeginRead();
  ASSERT_TRUE(Wait(read));
  EXPECT_EQ(read.Dispatch, STATUS_PEN_THREAD_STOPPED);
  EXPECT_EQ(read.Iosb.Status, STATUS_PEN_THREAD_STOPPED);
  EXPECT_EQ(read.Iosb.Information, 0u);
  // Starts at a value the driver would not report, so reading 0 below proves that the refusal
  // wrote it.
  ULONG_PTR information = 99;
  EXPECT_EQ(WriteReport(Report64({0x03, 0x01, 'D'}), &information), STATUS_PEN_THREAD_STOPPED);
  EXPECT_EQ(information, 0u);
  EXPECT_EQ(m_pen->m_pTxFifo->Count(), 0u);
}

// Two reads wait at once, and each arriving report must finish exactly one of them, oldest first.
TEST_F(CHidRequestsTest, EachReportCompletesTheOldestReadRequest) {
  StartAndSkipLoopback();
  CAsyncRequest& first = BeginRead();
  CAsyncRequest& second = BeginRead();
  EXPECT_TRUE(StaysPending(first));
  EXPECT_TRUE(StaysPending(second));

  // A vendor reply [03 05 '3' ...]: 7 bytes in a 64-byte report.
  ToReader({0x03, 0x05, '3', 0x0C, 0x01, 0x02, 0x03});
  ASSERT_TRUE(Wait(first));
  EXPECT_EQ(first.Iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(first.Iosb.Information, 64u);
  // The length byte 5 counts what follows the first two bytes, so the report is 2 + 5 = 7 bytes
  // and byte 7 is already padding. The buffer was 0xEE before, so the zeros up to byte 63 were
  // written by the driver.
  EXPECT_EQ(Bytes(first.Buffer.begin(), first.Buffer.begin() + 8), (Bytes{0x03, 0x05, '3', 0x0C, 1, 2, 3, 0}));
  EXPECT_EQ(Bytes(first.Buffer.begin() + 8, first.Buffer.begin() + 64), Bytes(56, 0));
  EXPECT_TRUE(StaysPending(second));

  // Noise before a report is skipped; a mouse report is 6 bytes.
  ToReader({0x00, 0x7F, 0x01, 0x01, 0x10, 0x00, 0x20, 0x00});
  ASSERT_TRUE(Wait(second));
  // The two noise bytes 0x00 and 0x7F are gone and the report starts at the first 0x01. Byte 6 is
  // 0 because the report ends after 6 bytes.
  EXPECT_EQ(Bytes(second.Buffer.begin(), second.Buffer.begin() + 7), (Bytes{1, 1, 0x10, 0, 0x20, 0, 0}));
}

TEST_F(CHidRequestsTest, ReportsQueuedBeforeTheRequestsAreDeliveredInOrder) {
  StartAndSkipLoopback();
  // A raw point record (10 bytes) then a reply with a length byte of 63 (62 bytes).
  Bytes reply(62, 0x44);
  // A length byte of 63 would ask for 2 + 63 = 65 bytes, more than a 64-byte report holds, and in
  // that case 62 bytes are taken. The point record before it is 10 bytes long although its second
  // byte is 0x81, so that byte is no length there.
  reply[0] = 0x03;
  reply[1] = 63;
  ToReader({0x03, 0x81, 1, 2, 3, 4, 5, 6, 7, 8});
  ToReader(reply);
  CAsyncRequest& first = BeginRead();
  CAsyncRequest& second = BeginRead();
  ASSERT_TRUE(Wait(first));
  ASSERT_TRUE(Wait(second));
  EXPECT_EQ(Bytes(first.Buffer.begin(), first.Buffer.begin() + 11), (Bytes{0x03, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(Bytes(second.Buffer.begin(), second.Buffer.begin() + 62), reply);
  EXPECT_EQ(second.Buffer[62], 0);
  EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u);
}

TEST_F(CHidRequestsTest, NeverWritesPastTheRequestBuffer) {
  StartAndSkipLoopback();
  CAsyncRequest& small = BeginRead(8);
  Bytes reply(20, 0x55);
  reply[0] = 0x03;
  // The report is 2 + 18 = 20 bytes but the request has room for 8. It still succeeds, with
  // Information 8 and the first 8 bytes of the report.
  reply[1] = 18;
  ToReader(reply);
  ASSERT_TRUE(Wait(small));
  EXPECT_EQ(small.Iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(small.Iosb.Information, 8u);
  EXPECT_EQ(Bytes(small.Buffer.begin(), small.Buffer.begin() + 8), Bytes(reply.begin(), reply.begin() + 8));
  EXPECT_EQ(Bytes(small.Buffer.begin() + 8, small.Buffer.end()), Bytes(16, 0xEE));
}

TEST_F(CHidRequestsTest, CancelledReadLeavesTheOthersQueued) {
  StartAndSkipLoopback();
  CAsyncRequest& first = BeginRead();
  CAsyncRequest& second = BeginRead();
  ASSERT_TRUE(StaysPending(first));
  // The older request is cancelled while it waits in the queue, so the next report must go to the
  // second one and must not be lost with the first.
  EXPECT_TRUE(IoCancelIrp(first.Irp));
  ASSERT_TRUE(Wait(first));
  EXPECT_EQ(first.Iosb.Status, STATUS_CANCELLED);
  EXPECT_EQ(first.Iosb.Information, 0u);
  ToReader({0x03, 0x02, 'A', 0x00});
  ASSERT_TRUE(Wait(second));
  EXPECT_EQ(second.Iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(second.Buffer[2], 'A');
}

TEST_F(CHidRequestsTest, StopCancelsTheQueueAndFailsTheHeldRequest) {
  StartAndSkipLoopback();
  CAsyncRequest& held = BeginRead();
  CAsyncRequest& queued = BeginRead();
  // Half a report: the first request is taken and waits for the rest.
  ToReader({0x03, 0x05, '3'});
  // Only 3 of the 2 + 5 = 7 bytes have come. The read thread has already taken this request off
  // the queue and holds it, while the other one is still queued.
  EXPECT_TRUE(StaysPending(held));
  m_pen->StopWorkers();
  ASSERT_TRUE(Wait(held));
  ASSERT_TRUE(Wait(queued));
  // The two states end differently: the request held by the read thread fails with
  // STATUS_UNSUCCESSFUL, the one still in the queue is cancelled.
  EXPECT_EQ(held.Iosb.Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(queued.Iosb.Status, STATUS_CANCELLED);
  EXPECT_EQ(queued.Iosb.Information, 0u);
}

TEST_F(CHidRequestsTest, HybridFramesGoOutInUnitsOfFiveContacts) {
  // Set before the workers start, so the read thread sees hybrid mode from its first report on.
  m_pen->m_HybridModeFlag = 1;
  StartAndSkipLoopback();
  // Builds one 64-byte unit: report id 6, the contact count, then a tag that tells the units
  // apart.
  auto unit = [](uint8_t count, uint8_t tag) {
    Bytes u(64, tag);
    u[0] = 0x06;
    u[1] = count;
    return u;
  };
  // A frame announcing 61 contacts (13 units) is corrupt: dropped up to the next report.
  Bytes corrupt = {0x06, 61};
  ToReader(corrupt);
  // Three contacts: one unit; eleven: three units (the later ones carry count 0).
  ToReader(unit(3, 0xA1));
  ToReader(unit(11, 0xB1));
  ToReader(unit(0, 0xB2));
  ToReader(unit(0, 0xB3));
  const Bytes expected[4] = {unit(3, 0xA1), unit(11, 0xB1), unit(0, 0xB2), unit(0, 0xB3)};
  for (const Bytes& e : expected) {
    // One read at a time, with the units already waiting, so the order of the results is the order
    // in the FIFO. The corrupt header must not show up in any of them.
    CAsyncRequest& read = BeginRead();
    ASSERT_TRUE(Wait(read));
    EXPECT_EQ(read.Iosb.Information, 64u);
    EXPECT_EQ(Bytes(read.Buffer.begin(), read.Buffer.begin() + 64), e);
  }
  EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u);
}

// ---- Write reports ----

TEST_F(CHidRequestsTest, WriteReportCopiesThePacketByItsLengthByte) {
  StartAndSkipLoopback();
  // The number sent is n + 2 while that fits in 64 bytes: 1 gives 3 and 62 gives 64. From 63 on it
  // would not fit, and 62 bytes are sent.
  struct Case {
    uint8_t n;
    size_t sent;
  } const cases[] = {{0x01, 3}, {62, 64}, {63, 62}, {0x40, 62}};
  for (const Case& c : cases) {
    ULONG_PTR information = 0;
    ASSERT_EQ(WriteReport(Report64({0x03, c.n, 'g'}), &information), STATUS_SUCCESS);
    // Information is the size of the report the class driver handed over, not the number of bytes
    // that went on to the device.
    EXPECT_EQ(information, 64u);
    auto sent = WaitSent(1);
    ASSERT_EQ(sent.size(), 1u) << int(c.n);
    EXPECT_EQ(sent[0].size(), c.sent) << int(c.n);
    // The leading 0x03 of the report goes out as 0x0A.
    EXPECT_EQ(sent[0][0], 0x0A);
  }
  // Another first byte: nothing goes on, the request still succeeds.
  ULONG_PTR information = 0;
  EXPECT_EQ(WriteReport(Report64({0x05, 0x02, 0x00}), &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 64u);
  // A '5' item is copied with its 4 bytes and answered in the driver.
  m_pen->m_ulConstMode = 0x0203;
  EXPECT_EQ(WriteReport(Report64({0x03, 0x02, '5', 0x0C})), STATUS_SUCCESS);
  Bytes reply(6);
  // The answer is produced by a worker thread after the write has completed, so it has to be
  // waited for. 0x0203 comes back low byte first, as 03 02.
  for (int i = 0; i < 5000 && m_pen->m_pRxFifo->Count() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  reply.resize(m_pen->m_pRxFifo->Read(reply.data(), 1, 6));
  EXPECT_EQ(reply, (Bytes{0x03, 0x04, '3', 0x0C, 0x03, 0x02}));
  EXPECT_TRUE(m_pen->TakeSent().empty());

  // Only 64-byte output reports are taken.
  EXPECT_EQ(WriteReport(Bytes(63, 0x03), &information), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(information, 0u);
  // The data comes only through the MDL, so a write of the right size without one fails too.
  EXPECT_EQ(WriteReport(Bytes(64, 0x03), &information, nullptr, false), STATUS_UNSUCCESSFUL);
}

TEST_F(CHidRequestsTest, EventPacketsAreAnsweredAtWriteTime) {
  StartAndSkipLoopback();
  FILE_OBJECT owner{};
  // A handle that names no event: answered with ok = 0, never sent.
  ASSERT_EQ(WriteReport(Report64({0x03, 0x05, '4', 0x10, 0x00, 0x34, 0x12}, 0), nullptr, &owner), STATUS_SUCCESS);
  Bytes reply(6);
  // Read at once without polling, because the answer must already be in the receive FIFO when the
  // write request returns.
  reply.resize(m_pen->m_pRxFifo->Read(reply.data(), 1, 6));
  EXPECT_EQ(reply, (Bytes{0x03, 0x04, '4', 0x10, 0x00, 0x00}));
  EXPECT_EQ(m_pen->m_ulPendingCmdCount.load(), 1u);  // the loopback only
}

// ---- Feature reports ----

TEST_F(CHidRequestsTest, GetFeatureByReportIdAndLength) {
  // Two different values, so that the mode (report 5) and the contact count (reports 6 and 0x18)
  // cannot be mixed up in the table.
  m_pen->m_ucInputMode = 2;
  m_pen->m_HybridMaxCount = 10;
  struct Case {
    Bytes buffer;
    NTSTATUS status;
    ULONG_PTR information;
    uint8_t byte1;
  } const cases[] = {
      {{5, 0, 0}, STATUS_SUCCESS, 3, 2},
      {{5, 0}, STATUS_INVALID_PARAMETER, 0, 0},
      {{6, 0}, STATUS_SUCCESS, 2, 10},
      {{0x18, 0}, STATUS_SUCCESS, 2, 10},
      {{6}, STATUS_INVALID_PARAMETER, 0, 0},
      {{9, 0, 0}, STATUS_INVALID_PARAMETER, 0, 0},
      {{4}, STATUS_INVALID_PARAMETER, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes buffer = c.buffer;
    ULONG_PTR information = 99;
    EXPECT_EQ(Feature(IOCTL_HID_GET_FEATURE, &buffer, &information), c.status) << int(c.buffer[0]);
    EXPECT_EQ(information, c.information) << int(c.buffer[0]);
    // Refused buffers must keep their 0 in byte 1; the one-byte buffers have no such byte to look
    // at.
    if (buffer.size() > 1) {
      EXPECT_EQ(buffer[1], c.byte1) << int(c.buffer[0]);
    }
  }
  // With no transfer packet at all, a get is answered with STATUS_INVALID_DEVICE_REQUEST, whereas
  // a set gives STATUS_INVALID_PARAMETER.
  EXPECT_EQ(Internal(IOCTL_HID_GET_FEATURE, nullptr, 0, nullptr, 0), STATUS_INVALID_DEVICE_REQUEST);

  // The certification blob needs more than 256 bytes.
  Bytes blob(256, 0);
  blob[0] = 7;
  EXPECT_EQ(Feature(IOCTL_HID_GET_FEATURE, &blob), STATUS_INVALID_PARAMETER);
  blob.assign(300, 0);
  blob[0] = 7;
  ULONG_PTR information = 0;
  ASSERT_EQ(Feature(IOCTL_HID_GET_FEATURE, &blob, &information), STATUS_SUCCESS);
  // One id byte and 256 blob bytes make 257, which is why 256 was refused above. The 300 - 257 =
  // 43 bytes behind them stay as they were.
  EXPECT_EQ(information, 257u);
  EXPECT_NE(Bytes(blob.begin() + 1, blob.begin() + 257), Bytes(256, 0));
  EXPECT_EQ(Bytes(blob.begin() + 257, blob.end()), Bytes(43, 0));
  Bytes again(300, 0);
  again[0] = 7;
  ASSERT_EQ(Feature(IOCTL_HID_GET_FEATURE, &again), STATUS_SUCCESS);
  EXPECT_EQ(again, blob);
}

TEST_F(CHidRequestsTest, ContactCountWaitsForTheDeviceInformation) {
  m_pen->m_Def2Multi = 1;
  // The device information has not been received yet, so the count cannot be answered and the
  // driver keeps the request.
  CAsyncRequest& pending = Begin(IOCTL_HID_GET_FEATURE, 2, {4, 0});
  EXPECT_TRUE(StaysPending(pending));
  // A second one while the first waits is refused.
  CAsyncRequest& second = Begin(IOCTL_HID_GET_FEATURE, 2, {4, 0});
  ASSERT_TRUE(Wait(second));
  EXPECT_EQ(second.Iosb.Status, STATUS_DEVICE_BUSY);

  m_pen->m_DevInfo.MaxCount = 0;
  m_pen->m_bDevInfoReceived = 1;
  // The workers are not running in this test, so it sets the fields itself and then calls the
  // completion. MaxCount has to be set first, because the answer is made from it.
  m_pen->CompletePendingFeature();
  ASSERT_TRUE(Wait(pending));
  EXPECT_EQ(pending.Iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(pending.Iosb.Information, 2u);
  EXPECT_EQ(pending.Buffer[1], 2);  // no count from the controller, Def2Multi set

  // From now on answered at once.
  m_pen->m_DevInfo.MaxCount = 5;
  Bytes buffer = {4, 0};
  ULONG_PTR information = 0;
  ASSERT_EQ(Feature(IOCTL_HID_GET_FEATURE, &buffer, &information), STATUS_SUCCESS);
  EXPECT_EQ(buffer[1], 5);
  m_pen->m_DevInfo.MaxCount = 0;
  m_pen->m_Def2Multi = 0;
  ASSERT_EQ(Feature(IOCTL_HID_GET_FEATURE, &buffer, &information), STATUS_SUCCESS);
  EXPECT_EQ(buffer[1], 1);
  // Nothing pending: completing is harmless.
  m_pen->CompletePendingFeature();
}

TEST_F(CHidRequestsTest, PendingContactCountEndsByCancelOrStop) {
  CAsyncRequest& cancelled = Begin(IOCTL_HID_GET_FEATURE, 2, {4, 0});
  ASSERT_TRUE(StaysPending(cancelled));
  EXPECT_TRUE(IoCancelIrp(cancelled.Irp));
  ASSERT_TRUE(Wait(cancelled));
  EXPECT_EQ(cancelled.Iosb.Status, STATUS_CANCELLED);
  // The slot must be empty again, or the next request would be refused as busy.
  EXPECT_EQ(m_pen->m_pPendingFeatureIrp, nullptr);

  // Another may wait now; the device stopping cancels it.
  CAsyncRequest& stopped = Begin(IOCTL_HID_GET_FEATURE, 2, {4, 0});
  ASSERT_TRUE(StaysPending(stopped));
  // The workers were never started here, yet stopping them must still cancel the waiting feature
  // request.
  m_pen->StopWorkers();
  ASSERT_TRUE(Wait(stopped));
  EXPECT_EQ(stopped.Iosb.Status, STATUS_CANCELLED);
  EXPECT_EQ(stopped.Iosb.Information, 0u);
}

TEST_F(CHidRequestsTest, SetInputModeChoosesTheReportTheDescriptorCarries) {
  auto& registry = platform::registry::CRegistryStore::Machine();
  // `mode` is byte 1 of the input mode report, `id` the active report expected afterwards, and
  // `stored` whether REPORT_ID is written to the device key.
  struct Case {
    const char* what;
    uint8_t mode;
    UCHAR fixedInMouse, noWT;
    ULONG hybrid, penOnly;
    NTSTATUS status;
    ULONG id;
    bool stored;
  } const cases[] = {
      {"multi-touch", 2, 0, 0, 0, 0, STATUS_SUCCESS, REPORTID_MTOUCH, true},
      {"mouse fixed", 2, 1, 0, 0, 0, STATUS_SUCCESS, REPORTID_MOUSE, true},
      {"hybrid", 2, 0, 0, 1, 0, STATUS_SUCCESS, REPORTID_HYBRID_MULTI, true},
      {"no Windows touch", 2, 0, 1, 0, 0, STATUS_NOT_SUPPORTED, REPORTID_PEN, false},
      {"pen only", 2, 0, 0, 0, 1, STATUS_NOT_SUPPORTED, REPORTID_PEN, true},
      {"mode 4", 4, 0, 0, 0, 0, STATUS_NOT_SUPPORTED, REPORTID_PEN, true},
      {"mode 0", 0, 0, 0, 0, 0, STATUS_SUCCESS, REPORTID_PEN, true},
  };
  for (const Case& c : cases) {
    // Removed before each case so that a value found afterwards was written by that case.
    registry.DeleteValue(DeviceKey(), "REPORT_ID");
    m_pen->m_ActiveReportID = REPORTID_PEN;
    m_pen->m_bFixedInMouseFlag = c.fixedInMouse;
    m_pen->m_NoWTFlag = c.noWT;
    m_pen->m_HybridModeFlag = c.hybrid;
    m_pen->m_PenOnlyFlag = c.penOnly;
    Bytes buffer = {5, c.mode, 0};
    ULONG_PTR information = 0;
    EXPECT_EQ(Feature(IOCTL_HID_SET_FEATURE, &buffer, &information), c.status) << c.what;
    // All 3 bytes are reported as taken even when the answer is STATUS_NOT_SUPPORTED, and the
    // requested mode is recorded in m_ucInputMode as well.
    EXPECT_EQ(information, 3u) << c.what;
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), c.id) << c.what;
    EXPECT_EQ(m_pen->m_ucInputMode.load(), c.mode) << c.what;
    EXPECT_EQ(registry.GetDword(DeviceKey(), "REPORT_ID"), c.stored ? std::optional<DWORD>(c.id) : std::nullopt)
        << c.what;
    // The controller is told at once; nothing else queued.
    EXPECT_EQ(TakeTxFifo(), (Bytes{0x03, 0x02, 'q', 0x02})) << c.what;
  }
}

TEST_F(CHidRequestsTest, SetInputModeWhileRawKeepsTheVendorReport) {
  auto& registry = platform::registry::CRegistryStore::Machine();
  registry.SetDword(DeviceKey(), "REPORT_ID", REPORTID_PEN);
  m_pen->m_OptionMode = 0;
  // With the vendor report active, a mode change must not switch reports. Mode 2 below stores
  // REPORTID_MTOUCH in the device key while the active id stays REPORTID_VENDOR.
  m_pen->m_ActiveReportID = REPORTID_VENDOR;
  Bytes buffer = {5, 3, 0};
  EXPECT_EQ(Feature(IOCTL_HID_SET_FEATURE, &buffer), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_VENDOR);
  EXPECT_EQ(registry.GetDword(DeviceKey(), "REPORT_ID"), DWORD(REPORTID_PEN));
  buffer = {5, 2, 0};
  EXPECT_EQ(Feature(IOCTL_HID_SET_FEATURE, &buffer), STATUS_SUCCESS);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_VENDOR);
  EXPECT_EQ(registry.GetDword(DeviceKey(), "REPORT_ID"), DWORD(REPORTID_MTOUCH));
  EXPECT_EQ(m_pen->m_ucInputMode.load(), 2);
}

TEST_F(CHidRequestsTest, SetFeatureRefusesAnythingButTheInputMode) {
  // A marker value: it must survive each refused request below.
  m_pen->m_ucInputMode = 7;
  Bytes wrongId = {6, 2, 0};
  Bytes tooShort = {5};
  for (Bytes* buffer : {&wrongId, &tooShort}) {
    EXPECT_EQ(Feature(IOCTL_HID_SET_FEATURE, buffer), STATUS_INVALID_PARAMETER);
  }
  // Length 3 and id 5 are right for the input mode, so the null buffer alone must cause the
  // refusal.
  HID_XFER_PACKET noBuffer{nullptr, 3, 5};
  EXPECT_EQ(Internal(IOCTL_HID_SET_FEATURE, nullptr, 0, &noBuffer, sizeof(noBuffer)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Internal(IOCTL_HID_SET_FEATURE, nullptr, 0, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(m_pen->m_ucInputMode.load(), 7);
  EXPECT_EQ(m_pen->m_pTxFifo->Count(), 0u);
  EXPECT_TRUE(m_pen->TakeSent().empty());

  // Devices that take HID-framed packets also get the input mode at once.
  m_pen->m_bOnlyReportHIDPkt2Dev = 1;
  Bytes buffer = {5, 0, 0};
  EXPECT_EQ(Feature(IOCTL_HID_SET_FEATURE, &buffer), STATUS_SUCCESS);
  auto sent = m_pen->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // Byte 1 of the packet is 0x02 although the request asked for mode 0. It is in the sent list at
  // once, without any worker running.
  EXPECT_EQ(sent[0], (Bytes{0x05, 0x02, 0x00}));
}

}  // namespace
