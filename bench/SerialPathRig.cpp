// The kernel side of the serial path benchmark (see SerialPathRig.h).
#include "bench/SerialPathRig.h"

#include <wdm.h>

#include <time.h>

#include <algorithm>
#include <vector>

#include "driver/framework/Driver.h"
#include "driver/serial/C232MiniPen.h"
#include "platform/kernel/Kernel.h"
#include "platform/serial/Lanvex.h"

namespace serialrig {
namespace {

// Counts only the time this thread runs, so waits and other threads stay out of the measure.
uint64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

bool DriverThreadsCpuUs(const std::string& portName, uint64_t* us) {
  PDEVICE_OBJECT pdo = platform::serial::LanvexDeviceOf(portName);
  auto* node = pdo ? platform::kernel::CDeviceNode::Of(pdo) : nullptr;
  if (!node || !node->Top()) return false;
  auto* pen = static_cast<C232MiniPen*>(::GetDevice(node->Top()));
  if (!pen) return false;
  *us = platform::kernel::SystemThreadCpuUs(pen->m_RxThread.ThreadObject()) +
        platform::kernel::SystemThreadCpuUs(pen->m_RxReportThread.ThreadObject()) +
        platform::kernel::SystemThreadCpuUs(pen->m_TxThread.ThreadObject());
  return true;
}

double FramingNsPerPoint(size_t points) {
  C232MiniPen pen(nullptr, nullptr);
  pen.m_bEEPROMOk = 1;
  // The defaults go in before the two updates below, which take their values from the EEPROM
  // contents.
  pen.SetDefaultEEPROM();
  pen.UpdateCalInfoFromEEPROM();
  pen.UpdateLinzInfoFromEEPROM();
  std::vector<UCHAR> stream;
  for (size_t i = 0; i < points; ++i) {
    // Runs from 200 to 1799 and is sent as two 7-bit parts, which leaves the top bit to the
    // packet's first byte: 200 gives 0x01 and 0x48.
    const ULONG x = 200 + i % 1600;
    const UCHAR packet[5] = {0x81, static_cast<UCHAR>((x >> 7) & 0x7F), static_cast<UCHAR>(x & 0x7F), 0x07, 0x04};
    stream.insert(stream.end(), packet, packet + 5);
  }
  UCHAR report[64];
  const uint64_t start = ThreadCpuNs();
  // A 64-byte read holds 12 packets and 4 bytes of the next, so packets straddle reads and the
  // parser has to carry the part over.
  for (size_t at = 0; at < stream.size(); at += SERIAL_READ_LENGTH) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(SERIAL_READ_LENGTH, stream.size() - at));
    pen.ParseInputAndDispatch(&stream[at], n);
    // As the read-report thread takes them: the first two bytes, then the rest by its length.
    while (pen.m_pRxFifo->Read(report, 1, 2) == 2) {
      ULONG need = pen.ReadReportLength(report[0], report[1]);
      // HID_FRAME_REPORT is a marker, not a length to read; the full 64-byte buffer is asked for
      // instead.
      if (need == CPenCore::HID_FRAME_REPORT) need = sizeof(report);
      // The length is unsigned, so the test keeps need - 2 from wrapping at 0 and 1.
      if (need > 2) pen.m_pRxFifo->Read(report + 2, 1, need - 2);
    }
  }
  return static_cast<double>(ThreadCpuNs() - start) / static_cast<double>(points);
}

}  // namespace serialrig
