// The serial touch path through dromek on a machine of its own: one emulated RS-232 controller
// per line rate, handed to the Lanvex bus.
//   - latency: from the last byte of a point packet reaching the port to the input report the HID
//     class hands to the system (its read request completed), at 9600 and 115200 baud;
//   - throughput: point packets back to back at 115200 baud, as fast as the line carries them:
//     points per second reported, and the process's CPU time per point and share of one core
//     (everything of the machine in the process: the line, the driver, the HID class), and the
//     CPU time of the driver's worker threads (which also run the kernel stand-in's hand-overs
//     and the HID class's completion of each report);
//   - the driver's own framing and report path alone, on one thread: CPU per point and the share
//     of a core it would take at 115200 baud.
// Each latency reports the median and the 99th percentile in microseconds.
//
//   build/default/bin/bench_serial_path
#include <benchmark/benchmark.h>
#include <windows.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/InputSink.h"
#include "platform/serial/Serial.h"
#include "sim/machine/Machine.h"
#include "sim/serial/SerialTouchController.h"
#include "bench/SerialPathRig.h"

namespace {

void Percentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["max_us"] = samples.back();
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reports of the controller's own collections, counted as they reach the system.
struct CCounter {
  std::mutex lock;
  std::condition_variable arrived;
  size_t count = 0;
  uint64_t lastUs = 0;  // machine clock when the last one arrived
  std::vector<std::string> paths;
  int observer = -1;

  explicit CCounter(const std::string& controllerName) {
    if (auto controller = sim::CEmulatedMachine::Get().FindController(controllerName))
      if (auto device = controller->HidDevice()) paths = device->InterfacePaths();
    observer = platform::hid::InputSink().AddObserver([this](const platform::hid::CSinkReport& r) {
      const uint64_t now = platform::CClock::NowUs();
      if (std::find(paths.begin(), paths.end(), r.DevicePath) == paths.end()) return;
      std::lock_guard<std::mutex> guard(lock);
      ++count;
      lastUs = now;
      arrived.notify_all();
    });
  }
  ~CCounter() { platform::hid::InputSink().RemoveObserver(observer); }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return count;
  }
  bool WaitBeyond(size_t before, uint64_t* at, int ms = 2000) {
    std::unique_lock<std::mutex> guard(lock);
    if (!arrived.wait_for(guard, std::chrono::milliseconds(ms), [&] { return count > before; })) return false;
    *at = lastUs;
    return true;
  }
};

// The pen lifts at the end of a benchmark: its report is waited for, so that it is not counted
// as a point of the next one.
template <typename Controller>
void Lift(const Controller& controller, CCounter& counter, uint16_t x) {
  const size_t before = counter.Count();
  controller->Serial()->Send(sim::CSerialTouchController::MakePointPacket(x, 900, false));
  uint64_t at = 0;
  counter.WaitBeyond(before, &at);
}

void BM_PointLatency(benchmark::State& state, const char* name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (!controller || !controller->HidDevice() || !controller->Serial()) {
    state.SkipWithError("the serial controller did not start");
    return;
  }
  auto port = controller->Serial()->Port();
  CCounter counter(name);
  const std::string portName = port ? port->Name() : std::string();
  uint64_t driver0 = 0;
  serialrig::DriverThreadsCpuUs(portName, &driver0);
  std::vector<double> samples;
  uint16_t x = 200;
  for (auto _ : state) {
    const size_t before = counter.Count();
    x = static_cast<uint16_t>(x >= 1800 ? 200 : x + 3);
    controller->Serial()->Send(sim::CSerialTouchController::MakePointPacket(x, 900, true));
    uint64_t at = 0;
    if (!counter.WaitBeyond(before, &at)) {
      state.SkipWithError("no report arrived");
      break;
    }
    const double us = static_cast<double>(at - port->LastArrivalUs());
    state.SetIterationTime(std::max(us, 0.0) / 1e6);
    samples.push_back(us);
  }
  uint64_t driver1 = 0;
  serialrig::DriverThreadsCpuUs(portName, &driver1);
  if (!samples.empty()) state.counters["driver_cpu_us_per_point"] = static_cast<double>(driver1 - driver0) / samples.size();
  Lift(controller, counter, x);
  Percentiles(state, std::move(samples));
}
BENCHMARK_CAPTURE(BM_PointLatency, baud9600, "slow")->UseManualTime()->Iterations(500);
BENCHMARK_CAPTURE(BM_PointLatency, baud115200, "fast")->UseManualTime()->Iterations(2000);

// Points back to back at 115200 baud for one second of line time per iteration.
void BM_Throughput115200(benchmark::State& state) {
  auto controller = sim::CEmulatedMachine::Get().FindController("fast");
  if (!controller || !controller->HidDevice() || !controller->Serial()) {
    state.SkipWithError("the serial controller did not start");
    return;
  }
  CCounter counter("fast");
  const size_t points = 2304;  // 11520 bytes: one second of the line
  double cpu = 0, wall = 0, driverCpu = 0;
  size_t delivered = 0;
  for (auto _ : state) {
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < points; ++i) {
      const auto p = sim::CSerialTouchController::MakePointPacket(static_cast<uint16_t>(200 + i % 1600), 900, true);
      stream.insert(stream.end(), p.begin(), p.end());
    }
    const size_t before = counter.Count();
    uint64_t driver0 = 0;
    serialrig::DriverThreadsCpuUs("COM4", &driver0);
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    controller->Serial()->Send(stream);
    uint64_t at = 0;
    while (counter.Count() < before + points && counter.WaitBeyond(counter.Count(), &at, 500)) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - cpu0;
    uint64_t driver1 = 0;
    serialrig::DriverThreadsCpuUs("COM4", &driver1);
    driverCpu += static_cast<double>(driver1 - driver0) / 1e6;
    wall += seconds;
    delivered += counter.Count() - before;
    state.SetIterationTime(seconds);
  }
  Lift(controller, counter, 200);
  state.counters["points_per_s"] = wall > 0 ? delivered / wall : 0;
  state.counters["cpu_us_per_point"] = delivered ? cpu * 1e6 / delivered : 0;
  state.counters["cpu_share_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
  state.counters["driver_us_per_point"] = delivered ? driverCpu * 1e6 / delivered : 0;
  state.counters["driver_share_pct"] = wall > 0 ? 100.0 * driverCpu / wall : 0;
  state.counters["lost"] = static_cast<double>(points * state.iterations()) - static_cast<double>(delivered);
}
BENCHMARK(BM_Throughput115200)->UseManualTime()->Iterations(3);

// The driver's framing and report path alone (no line, no threads, no HID class): CPU per point,
// and the share of one core it takes at 115200 baud's 2304 points a second.
void BM_DriverFramingAndReports(benchmark::State& state) {
  double ns = 0;
  for (auto _ : state) ns = serialrig::FramingNsPerPoint(23040);
  state.counters["driver_ns_per_point"] = ns;
  state.counters["share_at_115200_pct"] = ns * 2304 / 1e9 * 100;
}
BENCHMARK(BM_DriverFramingAndReports)->Iterations(5);

// A machine of its own: two RS-232 controllers on the bus, state in a fresh folder.
void PrepareMachine() {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("touch-serial-" + std::to_string(static_cast<long long>(::getpid())));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto description = folder / "machine.ini";
  std::ofstream(description) << "[machine]\nname = serial-bench\nlanvex = yes\n"
                                "[controller slow]\nbus = serial\nport = COM3\nbaud = 9600\nkind = resistive\n"
                                "vid = 0x6B2D\npid = 0x5804\n"
                                "[controller fast]\nbus = serial\nport = COM4\nbaud = 115200\nkind = resistive\n"
                                "vid = 0x6B2D\npid = 0x5804\n";
  ::setenv("TOUCHSIM_STATE", folder.c_str(), 1);
  ::setenv("TOUCHSIM_MACHINE", description.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareMachine();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sim::CEmulatedMachine::Get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The machine stays up to the end, as a program's does.
  std::_Exit(0);
}
