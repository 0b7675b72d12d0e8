// Fuzz target: HID requests from user mode into the pen driver: write reports (any MDL length,
// any bytes), get and set feature requests (any report id and buffer length), and the transmit
// routing that takes the written packets off the transmit FIFO and answers the driver's own
// commands (report format, calibration-block words, beep and removal event hooks) in place.
//
// The requests go to the pen core's request handlers directly, as dispatch hands them over; the
// transmit thread is stood in for by a parked thread (the write path only needs it running) and
// its loop body is run here, in the fuzzer's thread, so every input is deterministic.
//
// Checked: a write report is taken only at 64 bytes, and only its framed packet reaches the
// FIFO; a feature request never writes past its buffer nor reports more than it holds; the
// input mode set is the one read back; every packet taken off the FIFO is framed, as long as its length
// byte says (62 bytes for a length byte past 62); every reply routed back is framed and within 64 bytes; a calibration-block word written
// through the driver is the word read back through it (the checksum word is the driver's sum).
//
// Input: byte 0 settings (bit 0 calibration source is the controller, bit 1 device information
// received, bit 2 HID packets also sent to the device, bit 3 fixed in mouse, bit 4 hybrid mode,
// bit 5 calibrated reporting, bit 6 Def2Multi, bit 7 the write owner is a file object), then
// requests [kind][length][length bytes]: kind % 4 is a write report (64-byte MDL unless bit 7 of
// kind: then `length` bytes), a get feature, a set feature (buffer of `length` bytes, 256 more with
// bit 7), or a run
// of the transmit routing over what the FIFO holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"
#include "driver/framework/PenCore.h"

namespace {

CDriverGlobals g_FuzzGlobals(0x7A7A7548, u"PenHidRequestFuzz");  // "HuzZ"

class CFuzzPen : public CDevice, public CPenCore {
 public:
  CFuzzPen() : CDevice(g_FuzzGlobals, nullptr, nullptr), CPenCore(*this, g_FuzzGlobals) {}
  NTSTATUS SendDataOut(PVOID, ULONG) override { return STATUS_SUCCESS; }
  VOID SendPacketToDevice(PUCHAR, ULONG length) override {
    if (length < 3 || length > PACKET_BUFFER_SIZE) std::abort();
  }
  USHORT ProductId() const override { return 0xC002; }
};

// A property that does not hold names its line and stops the run.
void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

// The transmit thread's stand-in: running until told to stop.
VOID ParkedTxThread(PVOID context) {
  auto* pen = static_cast<CFuzzPen*>(context);
  KeWaitForSingleObject(pen->m_TxThread.StopEvent(), Executive, KernelMode, FALSE, nullptr);
  pen->m_TxThread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Any state the driver saves goes to a folder of this fuzzer's own, removed at exit.
void IsolateState() {
  static const bool done = [] {
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
    static const auto folder = base / ("touch-fuzz-hid-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("TOUCHSIM_STATE", folder.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return true;
  }();
  (void)done;
}

struct CIrp {
  PIRP Irp;
  explicit CIrp(PFILE_OBJECT owner) : Irp(IoAllocateIrp(2, FALSE)) {
    Check(Irp != nullptr);
    IoSetNextIrpStackLocation(Irp);
    IoGetCurrentIrpStackLocation(Irp)->FileObject = owner;
  }
  ~CIrp() { IoFreeIrp(Irp); }
};

ULONG FifoCount(CFifo* fifo) { return fifo->Count(); }

// The transmit thread's work on what the FIFO holds, with the checks of its results.
void RunTransmit(CFuzzPen& pen, USHORT (&shadow)[EEPROM_WORDS]) {
  for (int guard = 0; guard < 64 && FifoCount(pen.m_pTxFifo) > 0; ++guard) {
    auto packet = std::make_unique<UCHAR[]>(PACKET_BUFFER_SIZE);
    const ULONG length = pen.TakeTxPacket(packet.get());
    if (length == 0) continue;
    Check(length >= 3 && length <= PACKET_BUFFER_SIZE && packet[0] == 0x03);
    Check(length == (packet[1] > 62 ? 62u : packet[1] + 2u));
    for (ULONG i = length; i < PACKET_BUFFER_SIZE; ++i) Check(packet[i] == 0);
    auto copy = std::make_unique<UCHAR[]>(PACKET_BUFFER_SIZE);
    std::memcpy(copy.get(), packet.get(), PACKET_BUFFER_SIZE);
    const UCHAR command = packet[2];
    const UCHAR word = packet[3];
    const ULONG source = pen.m_CaliSource.load();
    const ULONG reply = pen.RoutePacket(copy.get(), length);
    Check(reply <= PACKET_BUFFER_SIZE);
    if (reply > 0) {
      Check(copy[0] == 0x03 && reply >= 3 && copy[1] + 2u == reply);
      pen.m_pRxFifo->Write(copy.get(), 1, reply);
    } else {
      pen.SendPacketToDevice(packet.get(), length);
    }
    // A word of the calibration block written through the driver is kept; a read through it
    // gives the word kept.
    if (command == H2D_SETEEPROM && length >= 4 && word < EEPROM_WORDS) {
      shadow[word] = static_cast<USHORT>(packet[4] | (packet[5] << 8));
      if (word == EEPROM_WORDS - 1) {
        // The checksum word is the driver's own: 0x55 + words 0-62, whatever was written.
        USHORT sum = 0x55;
        for (ULONG i = 0; i + 1 < EEPROM_WORDS; ++i) sum = static_cast<USHORT>(sum + shadow[i]);
        shadow[word] = sum;
      }
      Check(pen.m_EEPROM[word] == shadow[word]);
      Check(reply == (source == 0 ? 4u : 0u));
    }
    if (command == H2D_GETEEPROM && length >= 4 && word < EEPROM_WORDS && source == 0) {
      Check(reply == 6 && copy[2] == H2D_GETEEPROM && copy[3] == word);
      Check(static_cast<USHORT>(copy[4] | (copy[5] << 8)) == shadow[word]);
    }
  }
  if (const ULONG queued = FifoCount(pen.m_pRxFifo)) {
    std::vector<UCHAR> drained(queued);
    pen.m_pRxFifo->Read(drained.data(), 1, queued);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  IsolateState();
  CFuzzPen pen;
  const uint8_t settings = data[0];
  ++data;
  --size;
  pen.m_CaliSource = settings & 1;
  pen.m_bDevInfoReceived = (settings >> 1) & 1;
  pen.m_bOnlyReportHIDPkt2Dev = (settings >> 2) & 1;
  pen.m_bFixedInMouseFlag = (settings >> 3) & 1;
  pen.m_HybridModeFlag = (settings >> 4) & 1;
  pen.m_OptionMode = (settings >> 5) & 1;
  pen.m_Def2Multi = (settings >> 6) & 1;
  FILE_OBJECT file{};
  const PFILE_OBJECT owner = (settings & 0x80) ? &file : nullptr;
  USHORT shadow[EEPROM_WORDS];
  std::memcpy(shadow, pen.m_EEPROM, sizeof shadow);

  pen.m_TxThread.SetRoutine(ParkedTxThread);
  pen.m_TxThread.SetContext(static_cast<CFuzzPen*>(&pen));
  Check(NT_SUCCESS(pen.m_TxThread.StartThread()));

  for (int requests = 0; size >= 2 && requests < 32; ++requests) {
    const uint8_t kind = data[0];
    size_t length = data[1];
    data += 2;
    size -= 2;
    const size_t given = length < size ? length : size;
    switch (kind % 4) {
      case 0: {  // write report
        const ULONG mdlLength = (kind & 0x80) ? static_cast<ULONG>(length) : 64u;
        std::vector<UCHAR> report(mdlLength ? mdlLength : 1, 0);
        std::memcpy(report.data(), data, given < report.size() ? given : report.size());
        CIrp irp(owner);
        PMDL mdl = mdlLength ? IoAllocateMdl(report.data(), mdlLength, FALSE, FALSE, nullptr) : nullptr;
        if (mdl) MmBuildMdlForNonPagedPool(mdl);
        irp.Irp->MdlAddress = mdl;
        const ULONG before = FifoCount(pen.m_pTxFifo);
        const NTSTATUS status = pen.HIDWriteReport(irp.Irp);
        const ULONG added = FifoCount(pen.m_pTxFifo) - before;
        if (mdlLength != 64) {
          Check(status == STATUS_UNSUCCESSFUL && irp.Irp->IoStatus.Information == 0 && added == 0);
        } else {
          Check(status == STATUS_SUCCESS && irp.Irp->IoStatus.Information == 64);
          // The framed packet goes to the FIFO whole, unless it is an event hook the driver keeps.
          const ULONG framed = report[0] == 0x03 ? (report[1] > 62 ? 62u : report[1] + 2u) : 0u;
          const bool hook = framed >= 4 && report[2] == H2D_SET_HID_FORMAT &&
                            (report[3] == HID_BEEP_EVENT || report[3] == HID_REMOVE_EVENT);
          Check(added == (hook ? 0u : framed));
        }
        if (mdl) IoFreeMdl(mdl);
        break;
      }
      case 1:    // get feature
      case 2: {  // set feature
        const bool get = kind % 4 == 1;
        // Bit 7: a buffer 256 bytes longer than the bytes given (room for the certification blob).
        if (kind & 0x80) length += 256;
        // The buffer has exactly the length given, so a write past it shows.
        std::unique_ptr<UCHAR[]> buffer(length ? new UCHAR[length] : nullptr);
        if (length) {
          std::memset(buffer.get(), 0, length);
          std::memcpy(buffer.get(), data, given);
        }
        HID_XFER_PACKET transfer{buffer.get(), static_cast<ULONG>(length), length ? buffer[0] : UCHAR(0)};
        CIrp irp(owner);
        irp.Irp->UserBuffer = &transfer;
        if (get) {
          // A contact-count request without the device information waits; it is not sent.
          if (length >= 2 && buffer[0] == REPORTID_MTOUCH && !pen.m_bDevInfoReceived.load()) break;
          const NTSTATUS status = pen.HIDGetFeature(irp.Irp);
          Check(status != STATUS_PENDING);
          Check(irp.Irp->IoStatus.Information <= length);
          if (NT_SUCCESS(status) && length > 0 && buffer[0] == REPORTID_FEATURE)
            Check(buffer[1] == pen.m_ucInputMode.load());
        } else {
          const UCHAR mode = length >= 2 ? buffer[1] : 0;
          const NTSTATUS status = pen.HIDSetFeature(irp.Irp);
          Check(irp.Irp->IoStatus.Information <= length);
          if (length >= 2 && buffer[0] == REPORTID_FEATURE) {
            // The mode set is the mode a get feature reads back.
            Check(status != STATUS_INVALID_PARAMETER);
            UCHAR back[3] = {static_cast<UCHAR>(REPORTID_FEATURE), 0, 0};
            HID_XFER_PACKET backTransfer{back, sizeof back, back[0]};
            CIrp backIrp(owner);
            backIrp.Irp->UserBuffer = &backTransfer;
            Check(pen.HIDGetFeature(backIrp.Irp) == STATUS_SUCCESS && back[1] == mode);
          } else {
            Check(status == STATUS_INVALID_PARAMETER);
          }
        }
        break;
      }
      default:
        RunTransmit(pen, shadow);
        break;
    }
    data += given;
    size -= given;
  }
  RunTransmit(pen, shadow);
  pen.m_TxThread.StopThread();
  pen.JupCleanAllBeepEvent();
  pen.JUPCleanAllRemoveEvent();
  return 0;
}
