// The beep monitor as a process of the default machine: a touch through the driver makes the
// controller's beep, the beep event reaches the monitor and the tone is played (and written to
// the WAV file); one instance only; "ForceCloseMessage"; console sessions; unplugging; handles
// past 16 bits; its beep setting; its executable ended by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/Quillon.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/StateFolder.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/ui/UiInspect.h"
#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "platform/win32/RegistryStore.h"
#include "platform/winmm/WaveOut.h"
#include "sim/machine/Machine.h"
#include "tools/beeper/Pellux.h"

namespace {

namespace winmm = platform::winmm;

std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  return sim::CEmulatedMachine::Get().FindController(name);
}

// Pumps this thread's messages while it waits: the library's hidden windows live on it, and
// the machine's device broadcasts wait for them.
void Pump() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
}

bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void PumpFor(int ms) {
  WaitFor([] { return false; }, ms);
}

std::vector<CMainFrame::CDeviceView> Watched() {
  std::vector<CMainFrame::CDeviceView> views;
  InspectPelluxFrame([&](CMainFrame& frame) { views = frame.Devices(); });
  return views;
}

DWORD PelluxHandleValue() {
  HKEY key = nullptr;
  DWORD value = 0, size = sizeof value;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, PELLUX_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  ::RegQueryValueExA(key, PELLUX_HANDLE_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(key);
  return value;
}

HANDLE Start(const char* commandLine) {
  std::string line = commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD ExitCodeAfter(HANDLE process, DWORD ms) {
  if (::WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return code;
}

// Runs a program to its end (at most a minute); Hestrel's broadcasts reach this thread's library
// windows, so it pumps while the program runs.
DWORD RunPumping(const char* line) {
  HANDLE process = Start(line);
  if (!process) return 0xDEAD;
  DWORD code = STILL_ACTIVE;
  WaitFor([&] { return (code = ExitCodeAfter(process, 0)) != STILL_ACTIVE; }, 60000);
  ::CloseHandle(process);
  return code;
}

// Every watched controller has its thread and its events registered, and there are `count`.
bool AllWatchedAndRegistered(size_t count) {
  const auto views = Watched();
  for (const auto& v : views)
    if (!v.bThreadRunning || !v.bRegistered) return false;
  return views.size() == count;
}

// Every device-change notice raised so far has reached the monitor, and every refresh of its
// list they asked for has run: its window's thread waits with nothing queued. (A list seen
// complete between two refreshes is rebuilt again, and a touch then finds no beep event.) This
// thread pumps meanwhile: its library windows get the notices too.
bool WaitForRefreshesDone() {
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    platform::devices::FlushDeviceNotices();
    flushed = true;
  });
  // Each notice is bounded by its own time-out: the flush ends.
  while (!flushed.load()) WaitFor([&] { return flushed.load(); });
  flusher.join();
  const HWND frame = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(PelluxHandleValue()));
  return WaitFor([&] { return platform::ui::IsWindowThreadIdle(frame); });
}

// The default machine's three controllers are watched: the driver presents both USB ones as
// 0x3F7A/0xC000 (the USB-digitizer row), the serial one matches the 0x3F7A/0xC001 row.
constexpr size_t kWatchedCount = 3;

const CMainFrame::CDeviceView* FindWatched(const std::vector<CMainFrame::CDeviceView>& views, const std::string& path) {
  for (const auto& v : views)
    if (v.strPath == path) return &v;
  return nullptr;
}

class Pellux : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CEmulatedMachine::Get();
    m_quillon = ::LoadLibraryA(QUILLON_MODULE_NAME);
    ASSERT_NE(m_quillon, nullptr);
    winmm::ClearPlayedBuffers();
    m_process = Start("Pellux.exe");
    ASSERT_NE(m_process, nullptr);
    // Both controllers watched, their events registered.
    ASSERT_TRUE(WaitFor([] {
      const auto views = Watched();
      if (views.size() != kWatchedCount) return false;
      for (const auto& v : views)
        if (!v.bThreadRunning || !v.bRegistered) return false;
      return true;
    })) << "the monitor did not register its controllers";

  }

  void TearDown() override {
    if (m_process) {
      ForceClose();
      // It ends before the machine's state folder goes.
      EXPECT_TRUE(WaitFor([&] { return ExitCodeAfter(m_process, 0) != STILL_ACTIVE; }, 30000));
      ::CloseHandle(m_process);
    }
    if (m_quillon) ::FreeLibrary(m_quillon);
  }

  void ForceClose() {
    const HWND hidden = ::FindWindowA(PELLUX_WINDOW_CLASS, nullptr);
    if (hidden) ::PostMessageA(hidden, ::RegisterWindowMessageA("ForceCloseMessage"), 0, 0);
  }

  template <typename F>
  F Export(WORD ordinal) {
    return reinterpret_cast<F>(::GetProcAddress(m_quillon, MAKEINTRESOURCEA(ordinal)));
  }

  // Sets the controller's beep (through the driver's items) to the sound card on touch-down.
  void SetBeep(const std::string& name, BYTE mode, WORD frequency, WORD duration) {
    TOUCH_DEVICE_DESC desc{};
    std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", Controller(name)->VendorCollectionPath().c_str());
    desc.nInputLength = 64;
    desc.nOutputLength = 64;
    const HTOUCHDEV h = reinterpret_cast<HTOUCHDEV>(
        static_cast<ULONG_PTR>(Export<decltype(&quillon::TirokaTouchOpenDevice)>(3)(desc)));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Export<decltype(&quillon::SetBeepMode)>(15)(h, mode), 1u);
    EXPECT_EQ(Export<decltype(&quillon::SetBeepFreq)>(19)(h, frequency), 1u);
    EXPECT_EQ(Export<decltype(&quillon::SetBeepDuration)>(21)(h, duration), 1u);
    Export<decltype(&quillon::TirokaTouchCloseDevice)>(4)(h);
  }

  void Tap(const std::string& name) {
    auto c = Controller(name);
    c->Touch(1000, 1000, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c->Touch(1000, 1000, false);
  }

  HMODULE m_quillon = nullptr;
  HANDLE m_process = nullptr;
};

TEST_F(Pellux, ATouchBeepPlaysTheControllersToneAndTheWavHoldsIt) {
  const auto views = Watched();
  const auto* pcap = FindWatched(views, Controller("pcap")->VendorCollectionPath());
  ASSERT_NE(pcap, nullptr);
  EXPECT_EQ(pcap->strName, "USB Touchscreen Digitizer");
  EXPECT_EQ(pcap->dwKind, static_cast<DWORD>(POINTER_USB_DIGITIZER));
  const auto* serial = FindWatched(views, Controller("rs232")->VendorCollectionPath());
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->dwKind, static_cast<DWORD>(POINTER_SERIAL));
  EXPECT_NE(PelluxHandleValue(), 0u);

  SetBeep("pcap", 0x21, 1500, 120);
  Tap("pcap");
  ASSERT_TRUE(WaitFor([] { return !winmm::PlayedBuffers().empty(); })) << "no tone was played";
  const auto played = winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 1u);  // touch-down only (mode bit 0x01)
  std::vector<BYTE> expected(960);  // 120 ms at 8000 samples per second
  SynthesizeSine(expected.data(), 960, 8000, 1500);
  EXPECT_EQ(played[0].m_data, expected);
  EXPECT_EQ(played[0].m_format.nSamplesPerSec, 8000u);
  EXPECT_EQ(played[0].m_format.wBitsPerSample, 8);
  // The device was closed after the tone, and its header unprepared.
  ASSERT_TRUE(WaitFor([] { return winmm::OpenDeviceCount() == 0; }));
  EXPECT_EQ(winmm::HeadersLeftPrepared(), 0u);
  const auto wav = platform::ReadWholeFile(winmm::WaveFilePath());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_NE(wav->find(std::string(expected.begin(), expected.end())), std::string::npos);

  // A beep mode without the sound-card bit plays nothing.
  SetBeep("pcap", 0x11, 1500, 120);
  Tap("pcap");
  PumpFor(400);
  EXPECT_EQ(winmm::PlayedBuffers().size(), 1u);
}

TEST_F(Pellux, ASecondInstanceEndsAtOnceAndForceCloseEndsTheFirstCleanly) {
  const DWORD handle = PelluxHandleValue();
  ASSERT_NE(handle, 0u);
  HANDLE second = Start("Pellux.exe");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ExitCodeAfter(second, 10000), 0u);
  ::CloseHandle(second);
  EXPECT_EQ(PelluxHandleValue(), handle);  // the second one did not touch it
  EXPECT_EQ(Watched().size(), kWatchedCount);

  ForceClose();
  EXPECT_EQ(ExitCodeAfter(m_process, 20000), 0u);
  EXPECT_EQ(::FindWindowA(PELLUX_WINDOW_CLASS, nullptr), nullptr);
  EXPECT_FALSE(::IsWindow(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle))));
  EXPECT_EQ(PelluxHandleValue(), 0u);
  EXPECT_FALSE(InspectPelluxFrame([](CMainFrame&) {}));
  ::CloseHandle(m_process);
  m_process = nullptr;

  // A stale handle value with no monitor window: a new instance runs.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, PELLUX_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExA(key, PELLUX_HANDLE_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&handle), sizeof handle);
  ::RegCloseKey(key);
  m_process = Start("Pellux.exe");
  ASSERT_NE(m_process, nullptr);
  EXPECT_TRUE(WaitFor([] { return Watched().size() == kWatchedCount; }));
  EXPECT_EQ(ExitCodeAfter(m_process, 0), static_cast<DWORD>(STILL_ACTIVE));
}

TEST_F(Pellux, AnotherConsoleSessionDeregistersTheBeepEventsAndComingBackRegistersThem) {
  SetBeep("pcap", 0x21, 800, 50);
  platform::win32::SetActiveConsoleSession(2);
  // The session timer looks every 2 seconds.
  EXPECT_TRUE(WaitFor([] {
    for (const auto& v : Watched())
      if (v.bRegistered) return false;
    return true;
  }, 6000));
  Tap("pcap");
  PumpFor(400);
  EXPECT_TRUE(winmm::PlayedBuffers().empty());  // the driver has no beep event to set

  platform::win32::SetActiveConsoleSession(1);
  EXPECT_TRUE(WaitFor([] {
    const auto views = Watched();
    for (const auto& v : views)
      if (!v.bRegistered) return false;
    return views.size() == kWatchedCount;
  }, 6000));
  Tap("pcap");
  EXPECT_TRUE(WaitFor([] { return winmm::PlayedBuffers().size() == 1; }));
}

TEST_F(Pellux, AnUnpluggedControllerEndsItsThreadAndTheListIsRebuilt) {
  Controller("pcap")->Unplug();
  EXPECT_TRUE(WaitFor([] {
    const auto views = Watched();
    if (views.size() != kWatchedCount - 1 || FindWatched(views, Controller("pcap")->VendorCollectionPath())) return false;
    for (const auto& v : views)
      if (!v.bThreadRunning || !v.bRegistered) return false;
    return true;
  })) << "the list was not rebuilt without the unplugged controller";
}

TEST_F(Pellux, ALostDoneCallbackSkipsThatToneAndTheNextOnePlays) {
  SetBeep("pcap", 0x21, 1000, 100);
  winmm::LoseNextCallbacks(1, WOM_DONE);
  Tap("pcap");
  // The player waits, resets the device and goes on; the header comes back and is unprepared.
  ASSERT_TRUE(WaitFor([] { return winmm::PlayedBuffers().size() == 1 && winmm::OpenDeviceCount() == 0; }));
  PumpFor(100);
  Tap("pcap");
  EXPECT_TRUE(WaitFor([] { return winmm::PlayedBuffers().size() == 2; }));
  EXPECT_EQ(winmm::PlayedBuffers().back().m_data.size(), 800u);
  EXPECT_EQ(winmm::HeadersLeftPrepared(), 0u);

  // No sound device: the tone is skipped, the monitor goes on.
  winmm::SetNoDevice(true);
  Tap("pcap");
  PumpFor(400);
  winmm::SetNoDevice(false);
  EXPECT_EQ(winmm::PlayedBuffers().size(), 2u);
  Tap("pcap");
  EXPECT_TRUE(WaitFor([] { return winmm::PlayedBuffers().size() == 3; }));
}

}  // namespace

namespace {

TEST_F(Pellux, LogOffReleasesTheDevicesAndNoBroadcastRebuildsThem) {
  const HWND frame = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(PelluxHandleValue()));
  ASSERT_TRUE(::IsWindow(frame));
  DWORD_PTR result = 0;
  ASSERT_TRUE(::SendMessageTimeoutA(frame, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 20000, &result));
  EXPECT_EQ(result, static_cast<DWORD_PTR>(TRUE));  // the log-off may go on
  EXPECT_TRUE(Watched().empty());
  // A device change after that does not bring them back.
  ::PostMessageA(frame, WM_PNP_NOTIFY, 0, 0);
  Controller("pcap")->Unplug();
  PumpFor(500);
  EXPECT_TRUE(Watched().empty());
}

}  // namespace

namespace {

TEST_F(Pellux, DeviceNodesThatGoAndComeBackAreWatchedAgain) {
  auto run = RunPumping;
  EXPECT_EQ(run("Hestrel.exe remove \"*VID_3F7A&PID_C000*Col02\""), 0u);
  EXPECT_TRUE(WaitFor([] {
    const auto views = Watched();
    return views.size() == 1 && views[0].dwKind == static_cast<DWORD>(POINTER_SERIAL);
  })) << "the removed controllers are still watched";
  EXPECT_EQ(run("Hestrel.exe rescan"), 0u);
  ASSERT_TRUE(WaitForRefreshesDone());
  EXPECT_TRUE(WaitFor([] {
    const auto views = Watched();
    for (const auto& v : views)
      if (!v.bThreadRunning || !v.bRegistered) return false;
    return views.size() == kWatchedCount;
  })) << "the controllers that came back are not watched";
  // And they beep again.
  SetBeep("pcap", 0x21, 1200, 60);
  Tap("pcap");
  EXPECT_TRUE(WaitFor([] { return winmm::PlayedBuffers().size() == 1; })) << winmm::PlayedBuffers().size() << " tones";
}

}  // namespace

namespace {

TEST_F(Pellux, HandlesPastSixteenBitsKeepTheBeepsThroughPlugsAndARefresh) {
  // Handles by the thousand, as the machine makes them all day (the main job's road alone makes
  // about 9,000): more than 16 bits' worth of handle values have been handed out.
  for (int i = 0; i < 20000; ++i) {
    HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ::CloseHandle(event);
  }
  // The monitor registers the low 16 bits of new events after each of these.
  Controller("pcap")->Unplug();
  ASSERT_TRUE(WaitFor([] {
    return AllWatchedAndRegistered(kWatchedCount - 1) && !FindWatched(Watched(), Controller("pcap")->VendorCollectionPath());
  })) << "the list was not rebuilt without the unplugged controller";
  std::string error;
  ASSERT_TRUE(Controller("pcap")->Plug(&error)) << error;
  ASSERT_TRUE(WaitFor([] { return AllWatchedAndRegistered(kWatchedCount); })) << "the plugged controller is not watched";
  const DWORD refreshed = RunPumping("Varsel.exe");
  EXPECT_NE(refreshed, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_NE(refreshed, 0xDEADu);
  ASSERT_TRUE(WaitForRefreshesDone());
  ASSERT_TRUE(WaitFor([] { return AllWatchedAndRegistered(kWatchedCount); }, 30000))
      << "the refreshed controllers are not watched";
  SetBeep("pcap", 0x21, 900, 80);
  Tap("pcap");
  EXPECT_TRUE(WaitFor([] { return winmm::PlayedBuffers().size() == 1; })) << "no tone after the refresh";
}

// The monitor's own beep setting: Default_reg.ini of the install folder, read through the
// machine's files, and "SetBeepMonMessage".
TEST_F(Pellux, TheBeepSettingComesFromDefaultRegIniAndSetBeepMonMessageReplacesIt) {
  ForceClose();
  ASSERT_TRUE(WaitFor([&] { return ExitCodeAfter(m_process, 0) != STILL_ACTIVE; }, 30000));
  ::CloseHandle(m_process);
  m_process = nullptr;
  const std::string folder = platform::win32::ProgramFolder();
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TirokaTouchBeepMon", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
  ::RegCloseKey(key);
  const std::filesystem::path ini = platform::win32::HostPathOf(folder + "\\Default_reg.ini");
  std::filesystem::create_directories(ini.parent_path());
  std::ofstream(ini) << "[TirokaTouchDefault]\nBeepMode=2\nBeepFrequency=1234\nBeepDuration=56\n";

  m_process = Start("Pellux.exe");
  ASSERT_NE(m_process, nullptr);
  ASSERT_TRUE(WaitFor([] { return Watched().size() == kWatchedCount; }));
  auto setting = [] {
    std::vector<DWORD> values;
    InspectPelluxFrame([&](CMainFrame& frame) {
      if (const BeepSetting* s = frame.BeepSettings()) values = {s->dwFrequency, s->dwDuration, s->dwMode};
    });
    return values;
  };
  // The user's key holds none of the three values: the file's stand.
  EXPECT_EQ(setting(), (std::vector<DWORD>{1234, 56, 2}));
  const HWND hidden = ::FindWindowA(PELLUX_WINDOW_CLASS, nullptr);
  ASSERT_NE(hidden, nullptr);
  // wParam the mode, HIWORD(lParam) the frequency, LOWORD(lParam) the duration.
  ::PostMessageA(hidden, ::RegisterWindowMessageA("SetBeepMonMessage"), 3, MAKELPARAM(70, 2000));
  EXPECT_TRUE(WaitFor([&] { return setting() == std::vector<DWORD>{2000, 70, 3}; }));
}

}  // namespace

namespace {

// Pellux's own executable, ended by a signal as a person (Ctrl-C) or a service manager would:
// the monitor ends on "ForceCloseMessage", exits with 0 and leaves `PelluxHandle` at 0.
TEST(PelluxExecutable, SigintAndSigtermEndItCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const auto state = platform::StateFolder() / ("signal" + std::to_string(signal));
    std::filesystem::create_directories(state);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TOUCHSIM_STATE=", 15) != 0) env.push_back(*e);
    env.push_back("TOUCHSIM_STATE=" + state.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (state / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char program[] = TOUCH_BIN_DIR "/Pellux";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    platform::registry::CRegistryStore registry(state / "registry.txt");
    auto handle = [&] {
      return registry.GetDword("HKEY_CURRENT_USER\\Software\\TirokaTouchBeepMon", PELLUX_HANDLE_VALUE).value_or(0);
    };
    int status = 0;
    bool running = false;
    for (int i = 0; i < 1200 && !running; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      running = handle() != 0;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(running) << "Pellux did not start";
    ::kill(pid, signal);
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "Pellux did not end on the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(handle(), 0u);
  }
}

}  // namespace
