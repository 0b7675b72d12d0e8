// A pen device whose touch path is driven from the test thread: the receive thread is not
// started, the test hands transfers to ParseInputAndDispatch and reads the reports out of the
// receive FIFO. The gate is open, the corners are the default ones (an identity map at s = 0:
// raw (x, y) becomes X = 32x, Y = 32 (2047 - y)), the constant-touch hold is off.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/RegistryStore.h"
#include "tests/driver/support/PenTestDevice.h"
#include "tests/driver/support/Replay.h"

namespace touchpath {

using pentest::Bytes;

// A controller-format finger packet: header, x and y in two 7-bit bytes each, then the id (when
// the header carries one) and padding up to the header's length.
inline Bytes Point(uint8_t header, unsigned x, unsigned y, uint8_t id = 0) {
  Bytes p = {header, static_cast<uint8_t>((x >> 7) & 0x7F), static_cast<uint8_t>(x & 0x7F),
             static_cast<uint8_t>((y >> 7) & 0x7F), static_cast<uint8_t>(y & 0x7F)};
  const ULONG length = CPenCore::PointPacketLength(header);
  if (length > 5) p.push_back(id);
  while (p.size() < length) p.push_back(0);
  return p;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::vector<std::string> Hex(const std::vector<Bytes>& reports) {
  std::vector<std::string> out;
  for (const Bytes& r : reports) out.push_back(Hex(r));
  return out;
}

inline unsigned U16(const Bytes& r, size_t at) { return r[at] | (r[at + 1] << 8); }

class CTouchPathTest : public pentest::CPenDeviceTest {
 protected:
  void SetUp() override {
    pentest::CPenDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    m_pen->m_bEEPROMOk = 1;
    m_pen->bGetLoopBackFlag = 1;
    m_pen->m_TouchDisable = 0;
    m_pen->m_bIsBootLoader = 0;
    ExAcquireFastMutex(&m_pen->m_TableMutex);
    m_pen->m_CalInfo = {102, 102, 1945, 102, 1945, 1945, 102, 1945};
    m_pen->m_LinzInfo = {};
    m_pen->m_EdgeInfo = kDefaultEdgeInfo;
    ExReleaseFastMutex(&m_pen->m_TableMutex);
    m_pen->m_ulConstMode = 0;
    m_pen->m_ulDevFlags = 0;
    m_pen->m_HybridModeFlag = 0;
    m_pen->m_ulMouseClickDelayTime = 19;  // no delay
  }

  // Raw points: the vendor report carries each point as the controller sent it.
  void UseRawReports() {
    m_pen->m_OptionMode = HID_RAW;
    m_pen->m_ActiveReportID = REPORTID_VENDOR;
  }
  void UseReport(ULONG id, ULONG hybrid = 0) {
    m_pen->m_OptionMode = HID_CALED;
    m_pen->m_HybridModeFlag = hybrid;
    m_pen->m_ActiveReportID = id;
  }
  void SetInRange(DWORD value) {
    platform::registry::CRegistryStore::Machine().SetDword(ServiceKey(), "IN_RANGE", value);
    m_pen->m_InRange = value;
  }

  void Feed(const Bytes& transfer) {
    Bytes copy = transfer;
    m_pen->ParseInputAndDispatch(copy.data(), static_cast<ULONG>(copy.size()));
  }
  std::vector<Bytes> Drain() { return pentest::DrainReports(*m_pen); }
  std::vector<Bytes> FeedAndDrain(const Bytes& transfer) {
    Feed(transfer);
    return Drain();
  }
};

}  // namespace touchpath
