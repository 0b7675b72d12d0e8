// The library in several processes of the machine: what a process registered goes when it ends
// while another process still holds the library, each process has windows of its own that
// outlive the first loader, and GetModuleHandleA finds the library where it is loaded.
#include <atomic>

#include "platform/win32/Process.h"
#include "tests/api/QuillonFixture.h"

using namespace apitest;

namespace {

LRESULT WINAPI IgnoreTouch(ULONG_PTR, WPARAM, LPARAM) { return 0; }
void WINAPI IgnorePnP(ULONG_PTR, DWORD) {}
void WINAPI IgnorePacket(ULONG_PTR, BYTE*) {}

HANDLE g_ready = nullptr;
HANDLE g_release = nullptr;
std::atomic<DWORD> g_childHandle{0};
std::atomic<int> g_childSteps{0};

template <typename F>
F ExportOf(HMODULE module, WORD ordinal) {
  return reinterpret_cast<F>(::GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}
#define CHILD_EXPORT(ordinal, name) ExportOf<decltype(&quillon::name)>(module, ordinal)

// Registrar.exe: loads the library, registers one of everything and ends without giving any of
// it back (nor freeing the library).
int RegistrarMain(int, char**) {
  HMODULE module = ::LoadLibraryA("Quillon.dll");
  if (!module) return 1;
  g_childSteps += CHILD_EXPORT(161, TirokaTouchRegisterPnPNotify)(IgnorePnP, 0) != 0;
  g_childSteps += CHILD_EXPORT(171, RegisterKYROMultiTouchPM)(IgnorePacket, 0) != 0;
  const DWORD h = CHILD_EXPORT(3, TirokaTouchOpenDevice)(DescOf("pcap"));
  g_childHandle = h;
  g_childSteps += CHILD_EXPORT(152, TirokaTouchRegTPNotifyC)(AsHandle(h), 0, IgnoreTouch) != 0;
  g_childSteps += CHILD_EXPORT(156, TirokaTouchBeginTPNotifyC)(0, IgnoreTouch) != 0;
  ::SetEvent(g_ready);
  ::WaitForSingleObject(g_release, 20000);
  return 0;
}

// FirstLoader.exe: loads the library first and ends holding it.
int FirstLoaderMain(int, char**) {
  HMODULE module = ::LoadLibraryA("Quillon.dll");
  ::SetEvent(g_ready);
  ::WaitForSingleObject(g_release, 20000);
  return module ? 0 : 1;
}

// Pumper.exe: loads the library, registers a PnP callback and pumps messages on its main thread
// until a worker thread calls ExitProcess(31).
std::atomic<bool> g_pumperWentOn{false};
DWORD WINAPI ExitSoon(LPVOID) {
  ::WaitForSingleObject(g_release, 20000);
  ::ExitProcess(31);
}
int PumperMain(int, char**) {
  HMODULE module = ::LoadLibraryA("Quillon.dll");
  if (!module || !CHILD_EXPORT(161, TirokaTouchRegisterPnPNotify)(IgnorePnP, 0)) return 1;
  ::CloseHandle(::CreateThread(nullptr, 0, ExitSoon, nullptr, 0, nullptr));
  ::SetEvent(g_ready);
  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) ::DispatchMessageA(&msg);
  g_pumperWentOn = true;
  return 0;
}

struct CChildPrograms {
  CChildPrograms() {
    platform::win32::RegisterProgram("Pumper.exe", &PumperMain);
    platform::win32::RegisterProgram("Registrar.exe", &RegistrarMain);
    platform::win32::RegisterProgram("FirstLoader.exe", &FirstLoaderMain);
  }
} g_childPrograms;

PROCESS_INFORMATION StartChild(const char* image) {
  g_ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string commandLine = image;
  EXPECT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(::WaitForSingleObject(g_ready, 20000), WAIT_OBJECT_0);
  return pi;
}

DWORD EndChild(PROCESS_INFORMATION& pi) {
  ::SetEvent(g_release);
  EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 99;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(g_ready);
  ::CloseHandle(g_release);
  return code;
}

TEST_F(Quillon, AProcessThatEndsTakesWhatItRegisteredWithIt) {
  // The controller on the mouse report; the child's listeners ask for the vendor report, which
  // the driver in hybrid mode shows as its hybrid report, 6.
  const HTOUCHDEV mine = Open("pcap");
  ASSERT_EQ(QUILLON(31, SetReportID)(mine, 1), 1u);
  g_childSteps = 0;
  PROCESS_INFORMATION pi = StartChild("Registrar.exe");
  ASSERT_EQ(g_childSteps, 4);
  BYTE id = 0;
  EXPECT_EQ(QUILLON(32, GetReportID)(mine, &id), 1u);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(g_PnPCallbacks.Count(), 1u);
  EXPECT_EQ(g_MultiTouchCallbacks.Count(), 1u);
  EXPECT_EQ(QUILLON(156, TirokaTouchBeginTPNotifyC)(0, IgnoreTouch), 0u) << "the child's notification runs";

  EXPECT_EQ(EndChild(pi), 0u);
  // This process still holds the library; the child's callbacks, listeners, controllers and
  // notification are gone, and the controller is back on the id it had.
  EXPECT_EQ(g_PnPCallbacks.Count(), 0u);
  EXPECT_EQ(g_MultiTouchCallbacks.Count(), 0u);
  EXPECT_EQ(QUILLON(32, GetReportID)(AsHandle(g_childHandle), &id), 0u) << "the child's handle was closed";
  EXPECT_EQ(QUILLON(32, GetReportID)(mine, &id), 1u);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(QUILLON(156, TirokaTouchBeginTPNotifyC)(0, IgnoreTouch), 1u);
  QUILLON(157, TirokaTouchStopTPNotify)();
  EXPECT_EQ(QUILLON(31, SetReportID)(mine, 6), 1u);
  Close(mine);
}

TEST_F(Quillon, ExitProcessOnAWorkerThreadEndsTheProcessAndItsRegistrations) {
  PROCESS_INFORMATION pi = StartChild("Pumper.exe");
  EXPECT_EQ(g_PnPCallbacks.Count(), 1u);
  EXPECT_EQ(EndChild(pi), 31u);
  EXPECT_FALSE(g_pumperWentOn) << "the main thread's loop ended with the process";
  EXPECT_EQ(g_PnPCallbacks.Count(), 0u);
}

struct CPnPFlags {
  std::mutex lock;
  std::vector<DWORD> flags;
  bool Saw(DWORD flag) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
};

void WINAPI RecordPnP(ULONG_PTR user, DWORD flag) {
  auto* seen = reinterpret_cast<CPnPFlags*>(user);
  std::lock_guard<std::mutex> guard(seen->lock);
  seen->flags.push_back(flag);
}

TEST_F(Quillon, TheFirstLoaderEndingLeavesTheOtherProcessItsWindowsAndNotifications) {
  ASSERT_TRUE(::FreeLibrary(m_module));
  m_module = nullptr;
  EXPECT_EQ(::GetModuleHandleA("Quillon.dll"), nullptr) << "not loaded in this process";
  PROCESS_INFORMATION pi = StartChild("FirstLoader.exe");
  m_module = ::LoadLibraryA("Quillon.dll");
  ASSERT_NE(m_module, nullptr);
  EXPECT_EQ(::GetModuleHandleA("quillon"), m_module);
  EXPECT_EQ(::GetModuleHandleA("C:\\Program Files\\TirokaTouch\\Quillon.dll"), m_module);
  HWND pnp = PnPNotifyWindow();
  ASSERT_NE(pnp, nullptr) << "this process has windows of its own";
  ASSERT_NE(RawInputWindow(), nullptr);
  CPnPFlags seen;
  const DWORD key = QUILLON(161, TirokaTouchRegisterPnPNotify)(RecordPnP, reinterpret_cast<ULONG_PTR>(&seen));
  EXPECT_EQ(EndChild(pi), 0u);

  EXPECT_TRUE(::IsWindow(pnp));
  auto pcap = Controller("pcap");
  pcap->Unplug();
  EXPECT_TRUE(PumpUntil([&] { return seen.Saw(0); }));
  std::string error;
  ASSERT_TRUE(pcap->Plug(&error)) << error;
  EXPECT_TRUE(PumpUntil([&] { return seen.Saw(1); }));
  pcap->WaitUntilQuiet();
  EXPECT_EQ(QUILLON(162, TirokaTouchUnRegisterPnPNotify)(key), 1u);
}

}  // namespace
