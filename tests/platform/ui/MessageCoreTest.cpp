// Window message core: classes, windows, per-thread queues, posted and sent messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/ui/UiInspect.h"
#include "win32/winbase.h"
#include "win32/winuser.h"

namespace {

using namespace std::chrono_literals;

// Exercises a Win32-style window and message implementation through its public calls, checking
// return values, last errors and the messages each window procedure receives. Probe windows pass
// what they receive to a log and an optional handler, which the test bodies then inspect.
// Same-thread tests use the fixture, which owns the probes and destroys the windows afterwards.
// Cross-thread tests start a worker that creates its own window, and order the two sides with
// promises and queue status rather than sleeps where order matters. Time-out tests speed up the
// platform clock so that long limits pass quickly.
const char kProbeClass[] = "MessageCoreProbe";

struct CLogEntry {
  HWND hwnd;
  UINT message;
  // Taken with GetCurrentThreadId inside the procedure, so it names the thread that ran the
  // handler, not the one that sent or posted the message.
  DWORD thread;
};

// What a window saw, and how it answers. A probe reaches its window through lpParam.
struct CProbe {
  // An empty optional means "not handled" and lets DefWindowProcA answer; a value becomes the
  // procedure's result, even when it is 0. It runs on the window's thread with m_mutex free, so a
  // handler may block or send messages while another thread reads the log. The mutex does not
  // cover this member: set it before the worker starts or from the window's own thread.
  std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> onMessage;

  // Returns a copy taken under the lock, so callers can loop over it while a worker thread is
  // still recording.
  std::vector<CLogEntry> Log() {
    std::lock_guard lock(m_mutex);
    return m_log;
  }
  // The messages seen in [first, last], in order.
  std::vector<UINT> Seen(UINT first, UINT last) {
    // Both bounds are inclusive, so passing the same message twice picks out just that one. Bounds
    // go by numeric value, not by arrival: WM_CREATE (0x0001) has to come before WM_NCCREATE
    // (0x0081) although it is received later.
    std::vector<UINT> seen;
    for (const CLogEntry& e : Log())
      if (e.message >= first && e.message <= last) seen.push_back(e.message);
    return seen;
  }
  void Record(HWND hwnd, UINT message) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({hwnd, message, ::GetCurrentThreadId()});
  }

 private:
  // Guards m_log only. Entries are written on the window's thread and read on the test thread.
  std::mutex m_mutex;
  std::vector<CLogEntry> m_log;
};

// The probe pointer travels from CreateWindowExA's last argument into GWLP_USERDATA at
// WM_NCCREATE, and later messages read it back from there. A message that arrives while the slot
// is still null is neither logged nor handled and goes straight to DefWindowProcA. Whatever else
// is stored in that slot is cast to CProbe, so a test that overwrites it must restore it before
// the next message.
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CProbe* probe = nullptr;
  if (message == WM_NCCREATE) {
    probe = static_cast<CProbe*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(probe));
  } else {
    probe = reinterpret_cast<CProbe*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  }
  if (probe) {
    // Recorded before the handler runs, so a message still counts as seen when its handler never
    // returns, as when it calls ExitThread.
    probe->Record(hwnd, message);
    if (probe->onMessage)
      if (auto result = probe->onMessage(hwnd, message, wParam, lParam)) return *result;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterProbeClass() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ProbeProc;
  // Room for two 8-byte values, at offsets 0 and 8. The window-long test relies on this exact size
  // for its out-of-range case.
  wc.cbWndExtra = 16;
  wc.lpszClassName = kProbeClass;
  RegisterClassExA(&wc);  // once per process; later calls fail harmlessly
}

// Position and size are fixed at 10, 20, 300 and 200 because the creation test compares them with
// the CREATESTRUCTA it receives. The window belongs to the calling thread, and the probe has to
// outlive it.
HWND CreateProbe(CProbe* probe, const char* title = "probe", HWND parent = nullptr,
                 DWORD style = 0) {
  RegisterProbeClass();
  return CreateWindowExA(0, kProbeClass, title, style, 10, 20, 300, 200, parent, nullptr, nullptr,
                         probe);
}

// Comparing with > 0 ends the loop both on WM_QUIT, where GetMessageA returns 0, and on an error,
// where it returns -1; a plain truth test would spin on -1. The window argument is unused: the
// null filter also serves thread messages, which is how the WM_QUIT from CWindowThread::Quit
// arrives.
void PumpUntilQuit(HWND) {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Handles whatever is waiting, without blocking.
void PumpPending() {
  // PeekMessageA reports WM_QUIT like any other message, so this loop does not stop there but
  // removes it and carries on until the queue is empty.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Tests the condition before the deadline, so one that already holds succeeds without sleeping.
// The limit is measured on steady_clock, independently of the platform clock that some tests speed
// up.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Called on a receiver thread: waits until a message sent from another thread is waiting for it.
bool WaitForIncomingSend() {
  // The high word of GetQueueStatus tells what is in the queue now, while the low word covers only
  // what was added since the last look. Polling the status leaves the send unanswered, whereas a
  // peek would deliver it and spoil the order the caller is setting up.
  return WaitUntil([] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; });
}

// A thread that creates a probe window and then runs `body` (by default a message loop until
// WM_QUIT). The window is left to go with the thread.
class CWindowThread {
 public:
  // The window is created on the new thread because a window belongs to its creator. The
  // constructor blocks until that thread hands over the handle and thread id, so both are valid
  // once it returns, while body may still be about to start. The probe is used from the worker and
  // must outlive this object; tests declare it first so that it is destroyed last.
  explicit CWindowThread(CProbe* probe, std::function<void(HWND)> body = PumpUntilQuit) {
    std::promise<std::pair<HWND, DWORD>> ready;
    auto started = ready.get_future();
    // The promise can only be moved, which std::thread accepts, and the lambda is mutable because
    // set_value changes the captured promise.
    m_thread = std::thread([probe, body, ready = std::move(ready)]() mutable {
      HWND hwnd = CreateProbe(probe, "worker");
      ready.set_value({hwnd, ::GetCurrentThreadId()});
      body(hwnd);
    });
    // The members are written here on the constructing thread and not by the worker, so the
    // accessors need no lock.
    std::tie(m_hwnd, m_threadId) = started.get();
  }
  // A test that fails halfway leaves no thread waiting in its message loop for ever.
  ~CWindowThread() { Quit(); }
  // WM_QUIT is queued behind messages already posted, so those are handled before the loop ends.
  // If the thread has already gone the post fails, which does not matter, and Join still collects
  // it. A body that waits on a promise has to be released first, or the join blocks. Calling this
  // again is harmless, as the destructor does after an explicit Quit.
  void Quit() {
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    Join();
  }
  void Join() {
    // False once the thread has been joined, which is what makes repeated calls from tests and the
    // destructor possible.
    if (m_thread.joinable()) m_thread.join();
  }
  HWND Hwnd() const { return m_hwnd; }
  DWORD ThreadId() const { return m_threadId; }

 private:
  std::thread m_thread;
  HWND m_hwnd = nullptr;
  DWORD m_threadId = 0;
};

class MessageCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Handlers may refer to the test body's locals, which are gone by now.
    for (CProbe& probe : m_probes) probe.onMessage = nullptr;
    // Some handles are already dead here: tests destroy windows themselves, and destroying a
    // parent takes its children along.
    for (HWND hwnd : m_windows)
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    PumpPending();
    // A test leaves no WM_QUIT behind for the next one.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Uses EXPECT because the ASSERT macros return from a void function only, and this one has to
  // return a handle. The window is remembered so that TearDown can destroy it even if the test
  // stops early.
  HWND Probe(CProbe* probe, const char* title = "probe", HWND parent = nullptr, DWORD style = 0) {
    HWND hwnd = CreateProbe(probe, title, parent, style);
    EXPECT_NE(hwnd, nullptr);
    m_windows.push_back(hwnd);
    return hwnd;
  }
  // Probes of windows on the test thread live as long as the fixture, past the windows.
  CProbe& NewProbe() { return m_probes.emplace_back(); }
  std::vector<HWND> m_windows;
  // A deque because emplace_back leaves references to earlier elements valid: tests hold CProbe
  // references and windows hold raw pointers to them. CProbe also contains a mutex and cannot be
  // moved, which a growing vector would require.
  std::deque<CProbe> m_probes;
};

// ----- Posted messages and the queue -----------------------------------------------------------

TEST_F(MessageCoreTest, PostedMessagesComeInOrderThroughWindowAndRangeFilters) {
  // The wParam values identify the four posts: 11, 22, 33, 44. The range filter takes 44, the
  // window filter only looks at 22, and the -1 filter takes 33, which leaves 11 and 22 for the
  // final loop.
  CProbe& a = NewProbe();
  CProbe& b = NewProbe();
  HWND wa = Probe(&a, "a"), wb = Probe(&b, "b");
  ASSERT_TRUE(PostMessageA(wa, WM_USER + 1, 11, 0));
  ASSERT_TRUE(PostMessageA(wb, WM_USER + 2, 22, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_APP, 33, 0));  // thread message of the caller
  ASSERT_TRUE(PostMessageA(wa, WM_USER + 3, 44, 0));

  MSG msg{};
  // Range filter skips over earlier messages.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 44u);
  // Window filter.
  ASSERT_TRUE(PeekMessageA(&msg, wb, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  // -1: thread messages only.
  ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 33u);
  // The two window messages are still queued at this point, so the failure shows that the -1
  // filter passes over them.
  EXPECT_FALSE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));

  // What is left comes in posting order; PM_NOREMOVE left WM_USER+2 in place.
  std::vector<std::pair<HWND, UINT>> order;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    order.push_back({msg.hwnd, msg.message});
    EXPECT_LE(msg.time, static_cast<DWORD>(platform::CClock::NowMs()));
  }
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{wa, WM_USER + 1}, {wb, WM_USER + 2}}));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageCoreTest, QuitComesAfterPostedMessagesAndThroughAnyFilter) {
  CProbe& probe = NewProbe();
  HWND hwnd = Probe(&probe);
  // Both are pending before the first peek. WM_USER comes out first, the second peek finds no
  // match and reports WM_QUIT without removing it, and GetMessageA then takes it, returning FALSE
  // with the exit code 7 in wParam.
  PostMessageA(hwnd, WM_USER, 0, 0);
  PostQuitMessage(7);

  MSG msg{};
  // A filter that excludes WM_QUIT still lets it through, but only once nothing matches.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(PeekMessageA(&msg, hwnd, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once
}

TEST_F(MessageCoreTest, GetMessageRefusesAFilterWindowItCannotServe) {
  CProbe& mine = NewProbe();
  CProbe theirs;
  HWND stale = Probe(&mine);
  DestroyWindow(stale);
  CWindowThread other(&theirs);

  MSG msg{};
  // One handle was destroyed and the other is a live window of another thread. Both give -1 rather
  // than blocking for a message that could never arrive.
  for (HWND filter : {stale, other.Hwnd()}) {
    SetLastError(0);
    EXPECT_EQ(GetMessageA(&msg, filter, 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
  other.Quit();
}

TEST_F(MessageCoreTest, DispatchCallsTheProcedureAndTranslateTurnsKeysIntoCharacters) {
  CProbe& probe = NewProbe();
  probe.onMessage = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_USER) return static_cast<LRESULT>(wParam * 2);
    return std::nullopt;
  };
  HWND hwnd = Probe(&probe);
  // Built by hand and not taken from the queue: dispatching needs only the window and the message
  // fields. The handler doubles wParam, so 21 comes back as 42.
  MSG msg{hwnd, WM_USER, 21, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&msg), 42);
  msg.hwnd = nullptr;  // thread messages are not dispatched
  EXPECT_EQ(DispatchMessageA(&msg), 0);

  struct {
    WPARAM vk;
    int expected;  // -1: no character
  } cases[] = {{'A', 'a'}, {'Z', 'z'}, {'7', '7'}, {VK_NUMPAD0 + 3, '3'}, {VK_SPACE, ' '},
               {VK_ESCAPE, 27}, {VK_RETURN, '\r'}, {VK_LEFT, -1}, {VK_SHIFT, -1}, {VK_F1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vk);
    // This marker shows where the character lands. With 'A' the next message is WM_CHAR with 'a',
    // ahead of the marker although posted later; with VK_LEFT the marker itself comes out first,
    // which proves that no character was made.
    PostMessageA(hwnd, WM_USER + 1, 0, 0);  // posted before the key is translated
    MSG key{hwnd, WM_KEYDOWN, c.vk, 0x1e0001, 0, {0, 0}};
    // TRUE means that the message was a key message, not that a character was produced, so it is
    // expected for VK_LEFT and VK_SHIFT too.
    EXPECT_TRUE(TranslateMessage(&key));
    MSG next{};
    ASSERT_TRUE(PeekMessageA(&next, nullptr, 0, 0, PM_REMOVE));
    if (c.expected < 0) {
      EXPECT_EQ(next.message, static_cast<UINT>(WM_USER + 1));
      // The marker has just been removed, so the queue is empty again for the next case.
      continue;
    }
    EXPECT_EQ(next.message, static_cast<UINT>(WM_CHAR));
    EXPECT_EQ(next.wParam, static_cast<WPARAM>(c.expected));
    EXPECT_EQ(next.lParam, 0x1e0001);
    ASSERT_TRUE(PeekMessageA(&next, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(next.message, static_cast<UINT>(WM_USER + 1));
  }
  MSG up{hwnd, WM_KEYUP, 'A', 0, 0, {0, 0}};
  EXPECT_TRUE(TranslateMessage(&up));
  MSG none{};
  EXPECT_FALSE(PeekMessageA(&none, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageCoreTest, WaitMessageWaitsForInputNewerThanTheLastLook) {
  std::atomic<bool> posted{false};
  PostMessageA(nullptr, WM_USER, 0, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // seen, still queued
  // Read here because the same call inside the lambda would give the poster's own id.
  DWORD me = GetCurrentThreadId();
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    // Set before the post, so if the new message is what ends the wait, the flag is already true
    // when WaitMessage returns.
    posted = true;
    PostThreadMessageA(me, WM_USER + 1, 0, 0);
  });
  EXPECT_TRUE(WaitMessage());
  EXPECT_TRUE(posted);  // the message already seen did not end the wait
  poster.join();
}

TEST_F(MessageCoreTest, PostThreadMessageNeedsAThreadWithAQueue) {
  std::promise<DWORD> idPromise;
  std::promise<void> queueMade;
  std::promise<MSG> received;
  std::promise<void> tryNow;
  std::thread worker([&] {
    idPromise.set_value(GetCurrentThreadId());
    // Until tryNow is set the worker touches no message function, so it has no queue and the first
    // post has to fail. The main thread then waits for queueMade before it posts again, which
    // keeps the second post from racing with the peek that creates the queue.
    tryNow.get_future().wait();
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the usual way to get a queue
    queueMade.set_value();
    GetMessageA(&msg, nullptr, 0, 0);
    received.set_value(msg);
  });
  DWORD id = idPromise.get_future().get();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_APP, 5, 6));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  tryNow.set_value();
  queueMade.get_future().wait();
  EXPECT_TRUE(PostThreadMessageA(id, WM_APP, 5, 6));
  MSG msg = received.get_future().get();
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(msg.wParam, 5u);
  worker.join();
  EXPECT_FALSE(PostThreadMessageA(id, WM_APP, 0, 0));  // its queue went with it
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// ----- Windows and classes ------------------------------------------------------------------------

TEST_F(MessageCoreTest, CreationSendsNcCreateThenCreateWithTheCreateStruct) {
  CProbe& probe = NewProbe();
  std::vector<CREATESTRUCTA> seen;
  probe.onMessage = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message == WM_NCCREATE || message == WM_CREATE)
      seen.push_back(*reinterpret_cast<CREATESTRUCTA*>(lParam));
    return std::nullopt;
  };
  HWND hwnd = Probe(&probe, "Created");
  // The range runs from 0x0001 to 0x0081, so any other message in between during creation would
  // also make this comparison fail.
  EXPECT_EQ(probe.Seen(WM_CREATE, WM_NCCREATE), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].lpCreateParams, &probe);
  EXPECT_STREQ(seen[1].lpszName, "Created");
  EXPECT_STREQ(seen[1].lpszClass, kProbeClass);
  EXPECT_EQ(seen[1].x, 10);
  EXPECT_EQ(seen[1].y, 20);
  EXPECT_EQ(seen[1].cx, 300);
  EXPECT_EQ(seen[1].cy, 200);

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
}

TEST_F(MessageCoreTest, FailedCreationLeavesNoWindow) {
  struct {
    // The message at which the procedure refuses creation. A window refused at WM_NCCREATE gets
    // only WM_NCDESTROY, while one refused at WM_CREATE goes through WM_DESTROY as well.
    UINT refuse;
    LRESULT answer;
    std::vector<UINT> expected;  // lifecycle messages the procedure sees
  } cases[] = {
      {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
      {WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse);
    CProbe& probe = NewProbe();
    HWND created = nullptr;
    probe.onMessage = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      // Keeps the handle seen inside the procedure, since the creating call returns null and
      // leaves no other way to check that the window is gone.
      created = hwnd;
      if (message == c.refuse) return c.answer;
      return std::nullopt;
    };
    // Calls CreateProbe directly because the fixture's Probe treats a null handle as a failure.
    EXPECT_EQ(CreateProbe(&probe, "refused"), nullptr);
    std::vector<UINT> lifecycle;
    // The four lifecycle messages all lie between 0 and WM_NCDESTROY (0x0082). The filter drops
    // whatever else falls in that range, so other creation traffic does not affect the comparison.
    for (UINT m : probe.Seen(0, WM_NCDESTROY))
      if (m == WM_CREATE || m == WM_DESTROY || m == WM_NCCREATE || m == WM_NCDESTROY)
        lifecycle.push_back(m);
    EXPECT_EQ(lifecycle, c.expected);
    EXPECT_FALSE(IsWindow(created));
    EXPECT_EQ(FindWindowA(kProbeClass, "refused"), nullptr);
  }
}

TEST_F(MessageCoreTest, DestroyWindowSendsDestroyTopDownAndNcDestroyBottomUp) {
  // Parent, child and grandchild share one probe so that a single log shows their messages
  // interleaved in true order. The owned window has its own probe to keep it out of that sequence.
  CProbe& probe = NewProbe();
  HWND parent = Probe(&probe, "parent");
  HWND child = Probe(&probe, "child", parent, WS_CHILD);
  HWND grandchild = Probe(&probe, "grandchild", child, WS_CHILD);
  CProbe& ownedProbe = NewProbe();
  HWND owned = Probe(&ownedProbe, "owned", parent);  // no WS_CHILD: owned, not a child
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetParent(owned), parent);

  // While WM_DESTROY runs the window is still a window.
  std::vector<BOOL> aliveDuringDestroy;
  probe.onMessage = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_DESTROY) aliveDuringDestroy.push_back(IsWindow(hwnd));
    return std::nullopt;
  };
  ASSERT_TRUE(DestroyWindow(parent));

  std::vector<std::pair<HWND, UINT>> order;
  for (const CLogEntry& e : probe.Log())
    if (e.message == WM_DESTROY || e.message == WM_NCDESTROY) order.push_back({e.hwnd, e.message});
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY},
                                                       {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {parent, WM_NCDESTROY}}));
  EXPECT_EQ(aliveDuringDestroy, (std::vector<BOOL>{TRUE, TRUE, TRUE}));
  // The owned window went first.
  EXPECT_EQ(ownedProbe.Seen(WM_DESTROY, WM_DESTROY).size(), 1u);
  for (HWND hwnd : {parent, child, grandchild, owned}) EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(MessageCoreTest, StaleHandlesAreDetectedAndNeverReused) {
  CProbe& probe = NewProbe();
  HWND stale = Probe(&probe);
  PostMessageA(stale, WM_USER, 0, 0);
  ASSERT_TRUE(DestroyWindow(stale));
  MSG msg{};
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // its posted message went too

  // Starts as 1 so that the 0 expected after the loop proves that the failed SendMessageTimeoutA
  // cleared it.
  DWORD_PTR result = 1;
  struct {
    const char* call;
    std::function<bool()> fails;
  } calls[] = {
      {"IsWindow", [&] { return !IsWindow(stale); }},
      {"PostMessage", [&] { return !PostMessageA(stale, WM_USER, 0, 0); }},
      {"SendMessageTimeout",
       [&] { return !SendMessageTimeoutA(stale, WM_USER, 0, 0, SMTO_NORMAL, 100, &result); }},
      {"SendMessage", [&] { return SendMessageA(stale, WM_USER, 0, 0) == 0; }},
      {"DestroyWindow", [&] { return !DestroyWindow(stale); }},
      {"GetWindowThreadProcessId", [&] { return GetWindowThreadProcessId(stale, nullptr) == 0; }},
      {"SetWindowLongPtr", [&] { return SetWindowLongPtrA(stale, GWLP_USERDATA, 1) == 0; }},
      {"SetWindowText", [&] { return !SetWindowTextA(stale, "x"); }},
      {"DispatchMessage", [&] {
         MSG m{stale, WM_USER, 0, 0, 0, {0, 0}};
         return DispatchMessageA(&m) == 0;
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    // Several of these calls return 0, which could also be a valid answer, such as a previous
    // user-data value. The last error tells the two apart, so it is cleared before each call and a
    // leftover from the previous case cannot pass for a new one.
    SetLastError(0);
    EXPECT_TRUE(c.fails());
    // IsWindow answers through its return value alone, so no last error is expected from it.
    if (std::string(c.call) != "IsWindow") {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
  }
  EXPECT_EQ(result, 0u);

  std::vector<HWND> later;
  for (int i = 0; i < 20; ++i) later.push_back(Probe(&probe));
  for (HWND hwnd : later) EXPECT_NE(hwnd, stale);
}

TEST_F(MessageCoreTest, OnlyTheOwningThreadDestroysAWindow) {
  CProbe& probe = NewProbe();
  HWND hwnd = Probe(&probe);
  BOOL ok = TRUE;
  DWORD error = 0;
  std::thread([&] {
    ok = DestroyWindow(hwnd);
    // The last error is kept per thread, so it has to be read inside the lambda. The immediate
    // join makes both locals readable afterwards.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(probe.Seen(WM_DESTROY, WM_DESTROY).empty());
}

// A procedure without a probe, for windows created with a null lpParam. It is distinct from
// ProbeProc, so the GetClassInfoExA check can recognise it.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(MessageCoreTest, ClassRegistrationIsPerModuleAndGuardedWhileInUse) {
  // The module handles only serve as keys here, so two different values are enough and no module
  // has to be loaded.
  HINSTANCE moduleA = reinterpret_cast<HINSTANCE>(0x1000);
  HINSTANCE moduleB = reinterpret_cast<HINSTANCE>(0x2000);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = moduleA;
  wc.lpszClassName = "TwiceClass";
  ATOM atom = RegisterClassExA(&wc);
  ASSERT_NE(atom, 0);
  EXPECT_GE(atom, 0xC000);

  wc.lpszClassName = "TWICECLASS";  // names compare without case
  SetLastError(0);
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  wc.hInstance = moduleB;  // another module may use the same name
  EXPECT_NE(RegisterClassExA(&wc), 0);

  WNDCLASSEXA info{};
  info.cbSize = sizeof(info);
  EXPECT_EQ(GetClassInfoExA(moduleA, "twiceclass", &info), atom);
  EXPECT_EQ(info.lpfnWndProc, PlainProc);

  HWND hwnd = CreateWindowExA(0, "TwiceClass", "t", 0, 0, 0, 1, 1, nullptr, nullptr, moduleA, nullptr);
  ASSERT_NE(hwnd, nullptr);
  char name[32] = {};
  // The count leaves out the terminator, and the name keeps the spelling it was registered with,
  // whatever case is used to look it up.
  EXPECT_EQ(GetClassNameA(hwnd, name, sizeof(name)), 10);
  EXPECT_STREQ(name, "TwiceClass");
  HWND byAtom =
      CreateWindowExA(0, MAKEINTATOM(atom), "t", 0, 0, 0, 1, 1, nullptr, nullptr, moduleA, nullptr);
  EXPECT_NE(byAtom, nullptr);

  // Two windows of the class exist, one created by name and one by atom, and both must be
  // destroyed before the class can go. The module B registration is separate: it survives the
  // removal from module A and has to be removed on its own.
  EXPECT_FALSE(UnregisterClassA("TwiceClass", moduleA));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(hwnd);
  DestroyWindow(byAtom);
  EXPECT_TRUE(UnregisterClassA("TwiceClass", moduleA));
  EXPECT_TRUE(UnregisterClassA("TwiceClass", moduleB));
  EXPECT_FALSE(UnregisterClassA("TwiceClass", moduleB));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "TwiceClass", "t", 0, 0, 0, 1, 1, nullptr, nullptr, moduleA, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(MessageCoreTest, RegisteredMessagesAreOneNumberPerNameProcessWide) {
  UINT first = RegisterWindowMessageA("Core_Test_Message");
  EXPECT_GE(first, 0xC000u);
  EXPECT_LE(first, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("core_test_MESSAGE"), first);
  EXPECT_NE(RegisterWindowMessageA("Core_Test_Other"), first);
  // An empty name is refused, and 0 is the failure value, outside the 0xC000 to 0xFFFF range of
  // real registrations.
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);

  // Threads racing for a new name all get the same number.
  std::vector<UINT> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so no lock is needed;
  // the joins come before the reads.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = RegisterWindowMessageA("Core_Test_Race"); });
  for (auto& t : threads) t.join();
  for (UINT id : got) EXPECT_EQ(id, got[0]);
  EXPECT_NE(got[0], 0u);
}

TEST_F(MessageCoreTest, WindowLongsUserDataAndSubclassing) {
  CProbe& probe = NewProbe();
  HWND hwnd = Probe(&probe);
  // ProbeProc keeps its probe in GWLP_USERDATA; save it to restore.
  LONG_PTR saved = GetWindowLongPtrA(hwnd, GWLP_USERDATA);
  EXPECT_EQ(saved, reinterpret_cast<LONG_PTR>(&probe));
  // Uses both halves of the 64-bit slot. The 32-bit read returns just the low half, 0x9ABCDEF0,
  // and the 32-bit write below leaves 0x01020304 as the whole value, with the high half cleared.
  const LONG_PTR wide = static_cast<LONG_PTR>(0x123456789ABCDEF0ll);
  EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, wide), saved);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), wide);
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_USERDATA), static_cast<LONG>(0x9ABCDEF0));
  SetWindowLongA(hwnd, GWL_USERDATA, 0x01020304);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0x01020304);
  // Has to come before any further message to this window, since ProbeProc would take the test
  // value for a CProbe pointer.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, saved);

  // Extra bytes are bounded by cbWndExtra (16).
  EXPECT_EQ(SetWindowLongPtrA(hwnd, 8, 77), 0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 77);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_WNDPROC), 0);  // a pointer does not fit
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  // Subclassing: the new procedure sees the message and forwards it to the old one.
  static WNDPROC s_previous = nullptr;
  static std::atomic<int> s_subclassCalls{0};
  // The initialiser runs once per process, so the count is reset for a test that is repeated.
  s_subclassCalls = 0;
  WNDPROC sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) ++s_subclassCalls;
    return CallWindowProcA(s_previous, h, m, w, l);
  };
  s_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(s_previous, ProbeProc);
  SendMessageA(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(s_subclassCalls, 1);
  EXPECT_EQ(probe.Seen(WM_USER, WM_USER).size(), 1u);
}

TEST_F(MessageCoreTest, TextFindWindowAndInspection) {
  CProbe& probe = NewProbe();
  HWND top = Probe(&probe, "Core Finder");
  HWND child1 = Probe(&probe, "Item", top, WS_CHILD);
  HWND child2 = Probe(&probe, "Item", top, WS_CHILD);
  RegisterProbeClass();
  HWND messageOnly = CreateWindowExA(0, kProbeClass, "Core Hidden", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, nullptr, &probe);
  // Created without the fixture's Probe, so it is added by hand for TearDown to destroy.
  m_windows.push_back(messageOnly);

  EXPECT_TRUE(SetWindowTextA(top, "Core Finder 2"));
  char text[64] = {};
  EXPECT_EQ(GetWindowTextA(top, text, sizeof(text)), 13);
  EXPECT_STREQ(text, "Core Finder 2");
  // A buffer of 5 holds four characters and the terminator, so the result is "Core" and the
  // returned count is 4.
  EXPECT_EQ(GetWindowTextA(top, text, 5), 4);  // cut to fit, terminated
  EXPECT_STREQ(text, "Core");
  EXPECT_EQ(GetWindowTextLengthA(top), 13);

  EXPECT_EQ(FindWindowA(kProbeClass, "core finder 2"), top);
  EXPECT_EQ(FindWindowA(nullptr, "Core Finder 2"), top);
  // The old title no longer matches, and being the start of the new one does not help: the whole
  // text is compared, though without regard to case.
  EXPECT_EQ(FindWindowA(kProbeClass, "Core Finder"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "Core Hidden"), nullptr);  // message-only windows are not listed
  EXPECT_EQ(FindWindowExA(HWND_MESSAGE, nullptr, nullptr, "Core Hidden"), messageOnly);
  // The second argument is the child to continue after: null finds child1, child1 leads to child2,
  // and child2 finds nothing more.
  EXPECT_EQ(FindWindowExA(top, nullptr, kProbeClass, "Item"), child1);
  EXPECT_EQ(FindWindowExA(top, child1, kProbeClass, "Item"), child2);
  EXPECT_EQ(FindWindowExA(top, child2, kProbeClass, "Item"), nullptr);

  // Another thread reads the stored text without this thread pumping.
  std::string seen;
  // This thread is blocked in join, so a read that needed it to answer a message would never
  // return.
  std::thread([&] {
    char buffer[64] = {};
    GetWindowTextA(top, buffer, sizeof(buffer));
    seen = buffer;
  }).join();
  EXPECT_EQ(seen, "Core Finder 2");

  auto tops = platform::ui::ListTopLevelWindows();
  EXPECT_NE(std::find(tops.begin(), tops.end(), top), tops.end());
  EXPECT_EQ(std::find(tops.begin(), tops.end(), child1), tops.end());
  EXPECT_EQ(std::find(tops.begin(), tops.end(), messageOnly), tops.end());
  EXPECT_EQ(platform::ui::ListChildWindows(top), (std::vector<HWND>{child1, child2}));
  platform::ui::CWindowInfo info;
  ASSERT_TRUE(platform::ui::DescribeWindow(child2, &info));
  EXPECT_EQ(info.m_className, kProbeClass);
  EXPECT_EQ(info.m_title, "Item");
  EXPECT_EQ(info.m_threadId, GetCurrentThreadId());
  EXPECT_EQ(info.m_parent, top);
  ASSERT_TRUE(platform::ui::DescribeWindow(messageOnly, &info));
  EXPECT_TRUE(info.m_messageOnly);
}

// ----- Sent messages ----------------------------------------------------------------------------

TEST_F(MessageCoreTest, SendToAnotherThreadRunsOnThatThreadWhileItPumps) {
  CProbe probe;
  probe.onMessage = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    // Adding 1000 makes the reply show that the handler knew it was serving a send from another
    // thread: 5 gives 1005 and 6 gives 1006.
    if (message == WM_USER) return static_cast<LRESULT>(wParam + (InSendMessage() ? 1000 : 0));
    return std::nullopt;
  };
  CWindowThread receiver(&probe);
  EXPECT_EQ(SendMessageA(receiver.Hwnd(), WM_USER, 5, 0), 1005);
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutA(receiver.Hwnd(), WM_USER, 6, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 1006u);
  for (const CLogEntry& e : probe.Log()) EXPECT_EQ(e.thread, receiver.ThreadId());
  receiver.Quit();
}

TEST_F(MessageCoreTest, SentMessagesAreHandledBeforePostedOnes) {
  CProbe probe;
  std::promise<void> go;
  // The body is stored in a std::function, which must be copyable; a shared_future can be copied
  // and a plain future cannot.
  auto goFuture = go.get_future().share();
  CWindowThread receiver(&probe, [goFuture](HWND hwnd) {
    goFuture.wait();
    // The posted message is already queued before go is set, and this wait holds the loop back
    // until the send has arrived too. With both waiting, the log shows which one is taken first.
    EXPECT_TRUE(WaitForIncomingSend());
    PumpUntilQuit(hwnd);
  });
  PostMessageA(receiver.Hwnd(), WM_USER + 1, 0, 0);
  // SendMessageA blocks until it is answered, so it needs its own thread; otherwise go would never
  // be set.
  std::thread sender([&] { SendMessageA(receiver.Hwnd(), WM_USER + 2, 0, 0); });
  go.set_value();
  sender.join();
  receiver.Quit();
  EXPECT_EQ(probe.Seen(WM_USER + 1, WM_USER + 2), (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));
}

TEST_F(MessageCoreTest, TimedOutSendIsWithdrawnAndNeverDelivered) {
  platform::CClockSpeedScope fast(50);
  CProbe probe;
  std::promise<void> release;
  auto released = release.get_future().share();
  CWindowThread receiver(&probe, [released](HWND hwnd) {
    released.wait();  // busy: not pumping
    PumpUntilQuit(hwnd);
  });

  // A value other than 0, so that the check after the time-out proves the result was cleared and
  // not just left alone.
  DWORD_PTR result = 123;
  auto start = std::chrono::steady_clock::now();
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutA(receiver.Hwnd(), WM_USER, 0, 0, SMTO_NORMAL, 10000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the clock ran fast

  // Must come before Quit, which joins a thread that is still waiting on this promise. The
  // follow-up send proves that the receiver is pumping, so the absence of WM_USER in its log means
  // withdrawal and not a lack of opportunity.
  release.set_value();
  // The receiver pumps now; a later send gets through, the withdrawn one never does.
  EXPECT_TRUE(SendMessageTimeoutA(receiver.Hwnd(), WM_USER + 1, 0, 0, SMTO_NORMAL, 100000, &result));
  receiver.Quit();
  EXPECT_EQ(probe.Seen(WM_USER, WM_USER + 1), (std::vector<UINT>{WM_USER + 1}));
}

TEST_F(MessageCoreTest, SendTimingOutWhileTheHandlerRunsDropsTheResult) {
  platform::CClockSpeedScope fast(50);
  // Each try sends WM_USER with its number; its handler holds on until that try's sender has
  // given up. A try that timed out before the receiver took it up was withdrawn (and is never
  // delivered): the next one waits twice as long. How soon a busy host runs the receiver decides
  // only how many tries it takes.
  constexpr int kTries = 12;
  std::vector<std::promise<void>> gaveUp(kTries);
  std::vector<std::shared_future<void>> gaveUpSeen;
  for (auto& p : gaveUp) gaveUpSeen.push_back(p.get_future().share());
  // Sized once at construction, since atomics can be neither copied nor moved. wParam carries the
  // try number and indexes these vectors.
  std::vector<std::atomic<bool>> started(kTries), finished(kTries);
  CProbe probe;
  probe.onMessage = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_USER) return std::nullopt;
    started[wParam] = true;
    gaveUpSeen[wParam].wait();
    finished[wParam] = true;
    return 42;
  };
  CWindowThread receiver(&probe);
  int ran = -1;
  DWORD_PTR result = 7;
  UINT timeout = 500;
  // The time-out starts at 500 and doubles, so the twelfth try would wait 1,024,000 ms on the fast
  // clock. The loop ends as soon as one handler has started.
  for (int i = 0; i < kTries && ran < 0; ++i, timeout *= 2) {
    SCOPED_TRACE(i);
    result = 7;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(receiver.Hwnd(), WM_USER, i, 0, SMTO_NORMAL, timeout, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(result, 0u);
    // Set only after the send has returned, so a handler that did start is still blocked when its
    // sender times out and can only answer too late.
    gaveUp[i].set_value();
    // Sends are handled in order: once this one is answered, the try has either run to its end or
    // was never delivered. The receiver carries on normally either way.
    DWORD_PTR later = 0;
    // Its long limit lets the receiver finish the released handler first. After it returns, the
    // started and finished flags of this try no longer change.
    EXPECT_TRUE(SendMessageTimeoutA(receiver.Hwnd(), WM_USER + 1, 0, 0, SMTO_NORMAL, 3000000, &later));
    if (started[i]) {
      EXPECT_TRUE(finished[i]);
      ran = i;
    }
  }
  ASSERT_GE(ran, 0) << "no send was taken up before its time-out";
  EXPECT_EQ(result, 0u);  // the handler's 42 never reached the sender that gave up
  receiver.Quit();
  // Tries that timed out before being taken up leave no trace, so only the one that ran is in the
  // log.
  EXPECT_EQ(probe.Seen(WM_USER, WM_USER).size(), 1u);
}

TEST_F(MessageCoreTest, AWaitingSenderTakesSendsBackUnlessItBlocks) {
  platform::CClockSpeedScope fast(50);
  // With SMTO_NORMAL the waiting sender answers the inner call and it returns 99. With SMTO_BLOCK
  // it does not, so the inner call runs into its own time-out and the message is withdrawn.
  struct {
    UINT flags;
    BOOL innerOk;
    DWORD innerError;
    size_t innerDelivered;
  } cases[] = {
      {SMTO_NORMAL, TRUE, 0, 1},
      {SMTO_BLOCK, FALSE, ERROR_TIMEOUT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CProbe& mine = NewProbe();
    mine.onMessage = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_USER + 9) return 99;
      return std::nullopt;
    };
    HWND myWindow = Probe(&mine, "sender");

    CProbe theirs;
    // Neither TRUE nor FALSE, so the comparison fails if the handler never ran.
    BOOL innerOk = -1;
    DWORD innerError = 0;
    DWORD_PTR innerResult = 0;
    theirs.onMessage = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message != WM_USER + 1) return std::nullopt;
      // Calls back into the thread that is waiting for this very handler.
      SetLastError(0);
      // Its limit of 2000 is far below the outer 60000, so even in the blocking case the inner
      // call gives up first and the outer send still gets its answer of 1. Success may be any
      // nonzero value and is reduced to TRUE for the comparison.
      innerOk = SendMessageTimeoutA(myWindow, WM_USER + 9, 0, 0, SMTO_NORMAL, 2000, &innerResult)
                    ? TRUE
                    : FALSE;
      innerError = GetLastError();
      return 1;
    };
    CWindowThread receiver(&theirs);
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutA(receiver.Hwnd(), WM_USER + 1, 0, 0, c.flags, 60000, &result));
    EXPECT_EQ(result, 1u);
    // Joining the receiver before the checks makes the values written by its handler final.
    receiver.Quit();
    PumpPending();  // a withdrawn inner send does not turn up later either
    EXPECT_EQ(innerOk, c.innerOk);
    if (c.innerOk) {
      EXPECT_EQ(innerResult, 99u);
    } else {
      // Checked only for a failure, because a successful call need not set the last error.
      EXPECT_EQ(innerError, c.innerError);
    }
    EXPECT_EQ(mine.Seen(WM_USER + 9, WM_USER + 9).size(), c.innerDelivered);
    for (const CLogEntry& e : mine.Log()) EXPECT_EQ(e.thread, GetCurrentThreadId());
  }
}

TEST_F(MessageCoreTest, PendingSendFailsWhenTheReceiverGoesAway) {
  // ThreadEndsInTheHandler: the thread ends (ExitThread) inside the handler of the very send.
  enum class EGone { ThreadEnds, WindowDestroyed, ThreadEndsInTheHandler };
  for (EGone gone : {EGone::ThreadEnds, EGone::WindowDestroyed, EGone::ThreadEndsInTheHandler}) {
    SCOPED_TRACE(static_cast<int>(gone));
    CProbe probe;
    if (gone == EGone::ThreadEndsInTheHandler) {
      probe.onMessage = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER) ExitThread(3);
        return std::nullopt;
      };
    }
    CWindowThread receiver(&probe, [gone](HWND hwnd) {
      // This case must pump at once, since the send has to reach the handler for the thread to end
      // in it. The other two wait until the send is pending and then remove the receiver without
      // ever taking it up.
      if (gone == EGone::ThreadEndsInTheHandler) return PumpUntilQuit(hwnd);
      EXPECT_TRUE(WaitForIncomingSend());
      if (gone == EGone::WindowDestroyed) {
        // Runs on the owning thread, as DestroyWindow requires. The thread itself lives on and
        // keeps pumping, so the failure comes from the loss of the window alone.
        DestroyWindow(hwnd);
        PumpUntilQuit(hwnd);
      }
      // ThreadEnds: return without pumping; the window goes with the thread.
    });
    DWORD_PTR result = 5;
    SetLastError(0);
    // The failure comes as soon as the receiver is gone: a sender left to its time-out would
    // see ERROR_TIMEOUT.
    EXPECT_EQ(SendMessageTimeoutA(receiver.Hwnd(), WM_USER, 0, 0, SMTO_NORMAL, 60000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(result, 0u);
    // Only the ExitThread case took up the message, and it is logged before the handler ends the
    // thread.
    EXPECT_EQ(probe.Seen(WM_USER, WM_USER).size(), gone == EGone::ThreadEndsInTheHandler ? 1u : 0u);
    // Only here is a message loop still running and in need of WM_QUIT; in the other two cases the
    // thread ends by itself.
    if (gone == EGone::WindowDestroyed) receiver.Quit();
    receiver.Join();
  }
}

TEST_F(MessageCoreTest, WindowsOfAnEndedThreadGoSilently) {
  CProbe probe;
  // The empty body lets the thread end right after creating its window. The handle and thread id
  // stay available from the object after the join.
  CWindowThread worker(&probe, [](HWND) {});
  worker.Join();
  HWND hwnd = worker.Hwnd();
  EXPECT_FALSE(IsWindow(hwnd));
  // No destroy messages are expected because the thread that would have to run the procedure has
  // already left its body.
  EXPECT_TRUE(probe.Seen(WM_DESTROY, WM_DESTROY).empty());
  EXPECT_TRUE(probe.Seen(WM_NCDESTROY, WM_NCDESTROY).empty());
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostThreadMessageA(worker.ThreadId(), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(MessageCoreTest, AbortIfHungGivesUpAtOnceOnAThreadThatStoppedLooking) {
  platform::CClockSpeedScope fast(50);
  CProbe probe;
  std::promise<void> release;
  auto released = release.get_future().share();
  CWindowThread stuck(&probe, [released](HWND hwnd) {
    released.wait();
    PumpUntilQuit(hwnd);
  });
  CProbe responsiveProbe;
  CWindowThread responsive(&responsiveProbe);
  // Answered inside GetMessage: the thread is in its loop, however late the host started it.
  ASSERT_EQ(SendMessageA(responsive.Hwnd(), WM_NULL, 0, 0), 0);
  platform::CClock::SleepMs(6000);  // longer than the hung threshold

  DWORD_PTR result = 0;
  uint64_t start = platform::CClock::NowMs();
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutA(stuck.Hwnd(), WM_USER, 0, 0, SMTO_ABORTIFHUNG, 60000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // A hung receiver and an expired limit both give ERROR_TIMEOUT, so only the elapsed time tells
  // them apart: under 30000 of the allowed 60000 means that the call gave up early. Start and end
  // use the same fast clock as the limit.
  EXPECT_LT(platform::CClock::NowMs() - start, 30000u);
  // A thread idle in GetMessage is not hung, however long it has waited.
  EXPECT_TRUE(
      SendMessageTimeoutA(responsive.Hwnd(), WM_USER, 0, 0, SMTO_ABORTIFHUNG, 60000, &result));

  // The stuck thread waits on this promise, so it must be set before Quit joins the thread. Its
  // loop then runs before it ends, and the empty log shows that the abandoned send was not
  // delivered late.
  release.set_value();
  stuck.Quit();
  responsive.Quit();
  EXPECT_TRUE(probe.Seen(WM_USER, WM_USER).empty());
}

}  // namespace
