// Latency of the whole driver path, through its real threads and FIFOs, on an emulated machine of
// its own with one emulated controller on the USB bus (the emulated link adds no delay):
//   - touch: from the controller's interrupt transfer to the input report the HID class hands
//     to the system (the class's read request completed);
//   - command: a user-mode loopback command written to the vendor collection, through the
//     transmit thread, the control pipe, the controller, the interrupt pipe, the parser and the
//     read-report thread, back to the user-mode read.
// Each reports the median and the 99th percentile in microseconds.
//
//   build/default/bin/bench_driver_latency
#include <benchmark/benchmark.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LatencyRig.h"
#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/InputSink.h"
#include "platform/hidclass/MinidriverStack.h"

namespace {

using Clock = std::chrono::steady_clock;

// The controller started by the driver, and its vendor collection opened by user mode.
struct CRig {
  HANDLE vendor = INVALID_HANDLE_VALUE;
  std::string error;

  CRig() {
    void* pdo = latency::StartRig(&error);
    if (!pdo) return;
    auto device = platform::hid::HidDeviceOfStack(static_cast<_DEVICE_OBJECT*>(pdo));
    if (!device) {
      error = "no HID device";
      return;
    }
    std::string path;
    const auto paths = device->InterfacePaths();
    for (size_t i = 0; i < paths.size(); ++i)
      if (device->Descriptor().Collections[i].UsagePage == 0xFF00) path = paths[i];
    vendor = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (vendor == INVALID_HANDLE_VALUE) error = "the vendor collection does not open";
  }
};

CRig& Rig() {
  static auto* rig = new CRig;
  return *rig;
}

// The touch path's p99, for the floors measured after it.
double g_TouchP99 = 0;

double Percentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = p99;
  state.counters["max_us"] = samples.back();
  return p99;
}

double MicrosecondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// A finger moving on the panel; each point is one transfer and one hybrid report.
void BM_TouchReportLatency(benchmark::State& state) {
  CRig& rig = Rig();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::mutex lock;
  std::condition_variable arrived;
  size_t count = 0;
  Clock::time_point last;
  const int observer = platform::hid::InputSink().AddObserver([&](const platform::hid::CSinkReport&) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(lock);
    ++count;
    last = now;
    arrived.notify_all();
  });
  std::vector<double> samples;
  uint16_t x = 200;
  for (auto _ : state) {
    size_t before;
    {
      std::lock_guard<std::mutex> guard(lock);
      before = count;
    }
    x = static_cast<uint16_t>(x >= 1800 ? 200 : x + 3);
    const auto start = Clock::now();
    latency::SendTouch(x, 900, true);
    std::unique_lock<std::mutex> guard(lock);
    if (!arrived.wait_for(guard, std::chrono::seconds(2), [&] { return count > before; })) {
      state.SkipWithError("no report arrived");
      break;
    }
    const double us = MicrosecondsSince(start, last);
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
  }
  platform::hid::InputSink().RemoveObserver(observer);
  platform::hid::InputSink().Clear();
  latency::SendTouch(x, 900, false);
  g_TouchP99 = Percentiles(state, std::move(samples));
}
BENCHMARK(BM_TouchReportLatency)->UseManualTime()->Iterations(3000);

// The floor of the touch path: its two thread hand-overs bare, through the kernel stand-in's
// dispatcher (an event, then a semaphore, between system threads). `path_p99_x` is the touch
// report's p99 as a multiple of this p99.
void BM_FloorDispatcherHandOvers(benchmark::State& state) {
  std::vector<double> samples;
  for (auto _ : state) {
    if (!latency::DispatcherHandOvers(3000, &samples)) {
      state.SkipWithError("a hand-over did not arrive");
      break;
    }
  }
  const double p99 = Percentiles(state, std::move(samples));
  if (p99 > 0 && g_TouchP99 > 0) state.counters["path_p99_x"] = g_TouchP99 / p99;
}
BENCHMARK(BM_FloorDispatcherHandOvers)->Iterations(1);

// The same two hand-overs through plain condition variables between two threads.
void BM_FloorConditionVariableHandOvers(benchmark::State& state) {
  struct CStage {
    std::mutex lock;
    std::condition_variable wake;
    bool signalled = false;
  };
  CStage first, second;
  std::atomic<bool> stop{false};
  Clock::time_point end;
  std::mutex doneLock;
  std::condition_variable doneWake;
  bool done = false;
  auto waitStage = [&](CStage& stage) {
    std::unique_lock<std::mutex> guard(stage.lock);
    stage.wake.wait(guard, [&] { return stage.signalled || stop.load(); });
    stage.signalled = false;
    return !stop.load();
  };
  auto signal = [](CStage& stage) {
    {
      std::lock_guard<std::mutex> guard(stage.lock);
      stage.signalled = true;
    }
    stage.wake.notify_one();
  };
  std::thread t1([&] {
    while (waitStage(first)) signal(second);
  });
  std::thread t2([&] {
    while (waitStage(second)) {
      const auto now = Clock::now();
      std::lock_guard<std::mutex> guard(doneLock);
      end = now;
      done = true;
      doneWake.notify_one();
    }
  });
  std::vector<double> samples;
  for (auto _ : state) {
    for (int i = 0; i < 3000; ++i) {
      const auto start = Clock::now();
      signal(first);
      std::unique_lock<std::mutex> guard(doneLock);
      doneWake.wait(guard, [&] { return done; });
      done = false;
      samples.push_back(MicrosecondsSince(start, end));
    }
  }
  stop = true;
  for (CStage* stage : {&first, &second}) {
    std::lock_guard<std::mutex> guard(stage->lock);
    stage->wake.notify_all();
  }
  t1.join();
  t2.join();
  const double p99 = Percentiles(state, std::move(samples));
  if (p99 > 0 && g_TouchP99 > 0) state.counters["path_p99_x"] = g_TouchP99 / p99;
}
BENCHMARK(BM_FloorConditionVariableHandOvers)->Iterations(1);

// The loopback command [03 01 'A'] from user mode and its reply back in user mode.
void BM_CommandRoundTrip(benchmark::State& state) {
  CRig& rig = Rig();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    BYTE request[64] = {0x03, 0x01, 'A'};
    BYTE reply[64] = {};
    DWORD done = 0;
    const auto start = Clock::now();
    if (!::WriteFile(rig.vendor, request, sizeof(request), &done, nullptr)) {
      state.SkipWithError("write failed");
      break;
    }
    // Skip anything that is not the loopback's echo.
    do {
      if (!::ReadFile(rig.vendor, reply, sizeof(reply), &done, nullptr)) {
        state.SkipWithError("read failed");
        break;
      }
    } while (!(reply[0] == 0x03 && reply[1] == 0x01 && reply[2] == 'A'));
    const double us = MicrosecondsSince(start, Clock::now());
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
  }
  Percentiles(state, std::move(samples));
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(2000);

// A machine of its own: nothing plugged in but what the benchmark plugs, state in a fresh folder.
void PrepareMachine() {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("touch-latency-" + std::to_string(static_cast<long long>(::getpid())));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto description = folder / "machine.ini";
  std::ofstream(description) << "[machine]\nname = latency\n";
  ::setenv("TOUCHSIM_STATE", folder.c_str(), 1);
  ::setenv("TOUCHSIM_MACHINE", description.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareMachine();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The machine stays up to the end, as a program's does.
  std::_Exit(0);
}
