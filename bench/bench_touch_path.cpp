// The touch path per point: parser, transform and report building, from a transfer to the
// reports in the receive FIFO (drained inside the loop so that it never fills). Reports
// nanoseconds per point and points per second.
//
//   build/release/bin/bench_touch_path
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"
#include "driver/framework/PenCore.h"

namespace {

CDriverGlobals g_BenchGlobals(0x68636E42, u"PenTouchBench");  // "BnCh"

class CBenchPen : public CDevice, public CPenCore {
 public:
  CBenchPen() : CDevice(g_BenchGlobals, nullptr, nullptr), CPenCore(*this, g_BenchGlobals) {
    m_bEEPROMOk = 1;
    bGetLoopBackFlag = 1;
    m_ulMouseClickDelayTime = 19;
    ExAcquireFastMutex(&m_TableMutex);
    m_CalInfo = {110, 95, 1950, 100, 1940, 1952, 98, 1947};
    for (int c = 0; c < 5; ++c)
      for (int r = 0; r < 5; ++r) m_LinzInfo.Linz[c][r] = {(c - r) % 3, (r - c) % 2};
    m_LinzInfo.Cal = m_CalInfo;
    ExReleaseFastMutex(&m_TableMutex);
  }
  NTSTATUS SendDataOut(PVOID, ULONG) override { return STATUS_SUCCESS; }
  USHORT ProductId() const override { return 0xC002; }

  void Drain() {
    uint8_t buffer[PEN_FIFO_UNITS];
    const ULONG n = m_pRxFifo->Count();
    if (n) m_pRxFifo->Read(buffer, 1, n);
  }
};

std::vector<uint8_t> Point(uint8_t header, unsigned x, unsigned y, uint8_t id) {
  std::vector<uint8_t> p = {header, static_cast<uint8_t>((x >> 7) & 0x7F), static_cast<uint8_t>(x & 0x7F),
                            static_cast<uint8_t>((y >> 7) & 0x7F), static_cast<uint8_t>(y & 0x7F)};
  const ULONG length = CPenCore::PointPacketLength(header);
  if (length > 5) p.push_back(id);
  while (p.size() < length) p.push_back(0);
  return p;
}

// Runs `transfers` round and round; `points` is the number of points each round carries.
void Run(benchmark::State& state, CBenchPen& pen, std::vector<std::vector<uint8_t>> transfers, size_t points) {
  size_t processed = 0;
  for (auto _ : state) {
    for (auto& t : transfers) pen.ParseInputAndDispatch(t.data(), static_cast<ULONG>(t.size()));
    pen.Drain();
    processed += points;
  }
  state.counters["ns_per_point"] =
      benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate);
}

// One finger moving, 5-byte controller packets, twelve to a 60-byte transfer.
void BM_ControllerSingleTouch(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  pen->m_HybridModeFlag = 0;
  pen->m_ActiveReportID = static_cast<ULONG>(state.range(0));
  std::vector<uint8_t> transfer;
  for (unsigned i = 0; i < 12; ++i) {
    const auto p = Point(0x81, 300 + 40 * i, 700 + 30 * i, 0);
    transfer.insert(transfer.end(), p.begin(), p.end());
  }
  Run(state, *pen, {transfer}, 12);
}
BENCHMARK(BM_ControllerSingleTouch)->Arg(REPORTID_TOUCH)->Arg(REPORTID_MTOUCH)->Arg(REPORTID_MOUSE);

// The default settings (hybrid mode with the active pen, report 6): one finger with touch id
// 0x41, ten 6-byte packets to a transfer, each point a one-contact hybrid frame.
void BM_ControllerSingleTouchDefault(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  std::vector<uint8_t> transfer;
  for (unsigned i = 0; i < 10; ++i) {
    const auto p = Point(0xA1, 300 + 40 * i, 700 + 30 * i, 0x41);
    transfer.insert(transfer.end(), p.begin(), p.end());
  }
  Run(state, *pen, {transfer}, 10);
}
BENCHMARK(BM_ControllerSingleTouchDefault);

// Ten fingers in hybrid frames, 6-byte controller packets with touch ids.
void BM_ControllerHybridTenFingers(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  pen->m_HybridModeFlag = 1;
  pen->m_HybridMaxCount = 10;
  pen->m_ActiveReportID = REPORTID_HYBRID_MULTI;
  std::vector<uint8_t> transfer;
  for (unsigned i = 0; i < 10; ++i) {
    const auto p = Point(0xA1, 200 + 150 * i, 900, static_cast<uint8_t>(0x41 + i));
    transfer.insert(transfer.end(), p.begin(), p.end());
  }
  Run(state, *pen, {transfer}, 10);
}
BENCHMARK(BM_ControllerHybridTenFingers);

// Ten fingers as two HID-format hybrid packets of five contacts.
void BM_HidHybridTenFingers(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  pen->m_HybridModeFlag = 1;
  pen->m_HybridMaxCount = 10;
  pen->m_ActiveReportID = REPORTID_HYBRID_MULTI;
  std::vector<std::vector<uint8_t>> transfers;
  for (unsigned half = 0; half < 2; ++half) {
    std::vector<uint8_t> p(64, 0);
    p[0] = 6;
    p[1] = 10;
    for (unsigned k = 0; k < 5; ++k) {
      uint8_t* c = &p[2 + 10 * k];
      const unsigned x = 0x100 + 0x150 * (5 * half + k), y = 0x600;
      c[0] = 1;
      c[1] = static_cast<uint8_t>(5 * half + k);
      c[2] = static_cast<uint8_t>(x);
      c[3] = static_cast<uint8_t>(x >> 8);
      c[4] = static_cast<uint8_t>(y);
      c[5] = static_cast<uint8_t>(y >> 8);
    }
    transfers.push_back(p);
  }
  Run(state, *pen, transfers, 10);
}
BENCHMARK(BM_HidHybridTenFingers);

// HID single touch, 6-byte packets, ten to a transfer.
void BM_HidSingleTouch(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  pen->m_HybridModeFlag = 0;
  pen->m_ActiveReportID = REPORTID_TOUCH;
  std::vector<uint8_t> transfer;
  for (unsigned i = 0; i < 10; ++i) {
    const unsigned x = 0x200 + 0x40 * i, y = 0x300;
    transfer.insert(transfer.end(), {1, 0x01, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                                     static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8)});
  }
  Run(state, *pen, {transfer}, 10);
}
BENCHMARK(BM_HidSingleTouch);

// Two active pens in controller format, and HID multi-pen units.
void BM_ControllerPens(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  pen->m_HybridModeFlag = HYBRID_MODE_WITH_ACPEN;
  pen->m_ucFunctionSupport = 0x22;
  pen->m_PenMaxX = 0x3FFF;
  pen->m_PenMaxY = 0x3FFF;
  std::vector<uint8_t> transfer = {0xB2, 0x10, 0x00, 0x08, 0x00, 0x90, 0x00, 0x10, 0x01, 0x41,
                                   0xB2, 0x18, 0x00, 0x09, 0x00, 0xB0, 0x00, 0x20, 0x02, 0x42};
  Run(state, *pen, {transfer}, 2);
}
BENCHMARK(BM_ControllerPens);

void BM_HidPenUnits(benchmark::State& state) {
  auto pen = std::make_unique<CBenchPen>();
  pen->m_HybridModeFlag = HYBRID_MODE_WITH_ACPEN;
  pen->m_ucFunctionSupport = 0x22;
  std::vector<uint8_t> unit(50, 0);
  unit[0] = 0x1A;
  for (unsigned i = 0; i < 2; ++i) {
    uint8_t* r = &unit[1 + 12 * i];
    r[0] = 0x11;
    r[1] = 0x00;
    r[2] = static_cast<uint8_t>(0x10 + i);
    r[3] = 0x00;
    r[4] = 0x20;
    r[11] = static_cast<uint8_t>(i);
  }
  unit[49] = 2;
  Run(state, *pen, {unit}, 2);
}
BENCHMARK(BM_HidPenUnits);

}  // namespace

BENCHMARK_MAIN();
