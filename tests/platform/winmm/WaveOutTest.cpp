// Waveform-audio output: the device plays on the machine's clock, calls back in each form,
// records what it played, writes the WAV file, and fails where it is told to.
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/Fatal.h"
#include "platform/winmm/WaveOut.h"

namespace {

using platform::CClockSpeedScope;
namespace winmm = platform::winmm;

WAVEFORMATEX Pcm8k() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = 8000;
  f.nBlockAlign = 1;
  f.wBitsPerSample = 8;
  return f;
}

struct CCalls {
  std::mutex lock;
  std::vector<std::pair<UINT, DWORD_PTR>> calls;
  std::vector<std::pair<UINT, DWORD_PTR>> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
};

void CALLBACK Record(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* c = reinterpret_cast<CCalls*>(instance);
  std::lock_guard<std::mutex> guard(c->lock);
  c->calls.emplace_back(msg, p1);
}

// The device's thread changes a header's flags: they are read atomically, as it writes them.
DWORD Flags(WAVEHDR& h) { return std::atomic_ref<DWORD>(h.dwFlags).load(); }

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms; i += 2) {
    if (done()) return true;
    ::Sleep(2);
  }
  return done();
}

class WaveOut : public ::testing::Test {
 protected:
  void SetUp() override {
    winmm::ResetKnobs();
    winmm::ClearPlayedBuffers();
  }
  void TearDown() override { winmm::ResetKnobs(); }
  CClockSpeedScope m_speed{20};
};

TEST_F(WaveOut, PlaysABufferOnTheClockAndCallsBackOpenDoneClose) {
  CCalls calls;
  HWAVEOUT hwo = nullptr;
  const WAVEFORMATEX format = Pcm8k();
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Record),
                        reinterpret_cast<DWORD_PTR>(&calls), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<BYTE> samples(4000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<BYTE>(i * 7);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(samples.data());
  header.dwBufferLength = 4000;  // half a second
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_TRUE(Flags(header) & WHDR_PREPARED);
  const uint64_t start = platform::CClock::NowMs();
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveOutClose(hwo), static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  ASSERT_TRUE(WaitFor([&] { return (Flags(header) & WHDR_DONE) != 0; }));
  EXPECT_GE(platform::CClock::NowMs() - start, 490u);  // it took its half second of machine time
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return calls.Take().size() == 3; }));
  const auto seen = calls.Take();
  EXPECT_EQ(seen[0].first, static_cast<UINT>(WOM_OPEN));
  EXPECT_EQ(seen[1], std::make_pair(static_cast<UINT>(WOM_DONE), reinterpret_cast<DWORD_PTR>(&header)));
  EXPECT_EQ(seen[2].first, static_cast<UINT>(WOM_CLOSE));

  const auto played = winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].m_data, samples);
  EXPECT_EQ(winmm::HeadersLeftPrepared(), 0u);
  // The WAV file: RIFF header, 8 kHz mono 8-bit, and the samples at the end of its data.
  const auto file = platform::ReadWholeFile(winmm::WaveFilePath());
  ASSERT_TRUE(file);
  ASSERT_GE(file->size(), 44u + samples.size());
  EXPECT_EQ(file->substr(0, 4), "RIFF");
  EXPECT_EQ(file->substr(8, 8), "WAVEfmt ");
  uint32_t rate = 0, dataLength = 0;
  std::memcpy(&rate, file->data() + 24, 4);
  std::memcpy(&dataLength, file->data() + 40, 4);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(dataLength, file->size() - 44);
  EXPECT_EQ(file->substr(file->size() - samples.size()), std::string(samples.begin(), samples.end()));
}

TEST_F(WaveOut, EveryCallbackKindHearsOpenDoneAndClose) {
  // Events, a thread's queue and a window's queue.
  HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.lpszClassName = "WaveOutTestWindow";
  ::RegisterClassA(&wc);
  HWND window = ::CreateWindowExA(0, "WaveOutTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  struct CCase {
    DWORD kind;
    DWORD_PTR target;
  };
  for (const CCase& c : {CCase{CALLBACK_EVENT, reinterpret_cast<DWORD_PTR>(event)},
                         CCase{CALLBACK_THREAD, static_cast<DWORD_PTR>(::GetCurrentThreadId())},
                         CCase{CALLBACK_WINDOW, reinterpret_cast<DWORD_PTR>(window)}}) {
    SCOPED_TRACE(c.kind);
    HWAVEOUT hwo = nullptr;
    const WAVEFORMATEX format = Pcm8k();
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, c.target, 0, c.kind), MMSYSERR_NOERROR);
    std::vector<BYTE> samples(80, 0x80);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = 80;
    ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return (Flags(header) & WHDR_DONE) != 0; }));
    waveOutUnprepareHeader(hwo, &header, sizeof header);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
    if (c.kind == CALLBACK_EVENT) {
      int signals = 0;
      while (::WaitForSingleObject(event, 500) == WAIT_OBJECT_0 && signals < 3) ++signals;
      EXPECT_GE(signals, 1);  // an auto-reset event may fold signals that came close together
    } else {
      std::vector<UINT> messages;
      WaitFor([&] {
        MSG msg;
        while (::PeekMessageA(&msg, c.kind == CALLBACK_WINDOW ? window : nullptr, MM_WOM_OPEN, MM_WOM_DONE, PM_REMOVE)) {
          EXPECT_EQ(reinterpret_cast<HWAVEOUT>(msg.wParam), hwo);
          if (msg.message == MM_WOM_DONE) {
            EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&header));
          }
          messages.push_back(msg.message);
        }
        return messages.size() == 3;
      });
      EXPECT_EQ(messages, (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_CLOSE}));
    }
  }
  ::DestroyWindow(window);
  ::CloseHandle(event);
}

TEST_F(WaveOut, RefusesWhatThePlatformRefuses) {
  WAVEFORMATEX format = Pcm8k();
  HWAVEOUT hwo = nullptr;
  format.nAvgBytesPerSec = 4000;  // does not match the rate
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(WAVERR_BADFORMAT));
  format = Pcm8k();
  EXPECT_EQ(waveOutOpen(&hwo, 1, &format, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_EVENT), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(winmm::OpenDeviceCount(), 0u);
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<BYTE> samples(8);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(samples.data());
  header.dwBufferLength = 8;
  EXPECT_EQ(waveOutWrite(hwo, &header, sizeof header), static_cast<MMRESULT>(WAVERR_UNPREPARED));
  EXPECT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);  // closed with the header still prepared
  EXPECT_EQ(winmm::HeadersLeftPrepared(), 1u);
  EXPECT_EQ(waveOutWrite(hwo, &header, sizeof header), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(waveOutClose(hwo), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

TEST_F(WaveOut, KnobsTakeTheDeviceAwayFailAWriteAndLoseACallback) {
  const WAVEFORMATEX format = Pcm8k();
  HWAVEOUT hwo = nullptr;
  winmm::SetNoDevice(true);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(MMSYSERR_NODRIVER));
  winmm::SetNoDevice(false);

  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  // Ten seconds of sound, so that the reset below comes while it plays.
  std::vector<BYTE> samples(80000, 0x80);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(samples.data());
  header.dwBufferLength = 80000;
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  winmm::FailNextWrites(1);
  EXPECT_EQ(waveOutWrite(hwo, &header, sizeof header), static_cast<MMRESULT>(MMSYSERR_NOMEM));
  EXPECT_FALSE(Flags(header) & WHDR_INQUEUE);
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);

  // A lost done callback: the buffer still comes back done through a reset, cut where it was.
  HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  ASSERT_EQ(::WaitForSingleObject(event, 2000), WAIT_OBJECT_0);  // open
  winmm::LoseNextCallbacks(1, WOM_DONE);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return winmm::IsPlaying(hwo); }, 100000)) << "the buffer never began to play";
  EXPECT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  EXPECT_TRUE(Flags(header) & WHDR_DONE);
  EXPECT_EQ(::WaitForSingleObject(event, 100), static_cast<DWORD>(WAIT_TIMEOUT));  // no done callback
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  const auto played = winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_LT(played[0].m_data.size(), 80000u);  // the reset cut it short
  EXPECT_EQ(played[0].m_bytesWritten, 80000u);
  ::CloseHandle(event);
}

TEST_F(WaveOut, AResetHandsBackEveryQueuedBufferAndRecordsOnlyWhatPlayed) {
  CCalls calls;
  HWAVEOUT hwo = nullptr;
  const WAVEFORMATEX format = Pcm8k();
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Record),
                        reinterpret_cast<DWORD_PTR>(&calls), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Ten minutes of sound first, so that it still plays when the reset comes however busy the
  // host is; then one second.
  std::vector<BYTE> samples(600 * 8000, 0x40);
  const DWORD lengths[2] = {600 * 8000, 8000};
  WAVEHDR headers[2]{};
  for (int i = 0; i < 2; ++i) {
    WAVEHDR& h = headers[i];
    h.lpData = reinterpret_cast<LPSTR>(samples.data());
    h.dwBufferLength = lengths[i];
    ASSERT_EQ(waveOutPrepareHeader(hwo, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &h, sizeof h), MMSYSERR_NOERROR);
  }
  // A quarter of a second of it has played on the machine's clock when the reset comes.
  ASSERT_TRUE(WaitFor([&] { return winmm::IsPlaying(hwo); }));
  const uint64_t playing = platform::CClock::NowMs();  // it began no later than this
  ASSERT_TRUE(WaitFor([&] { return platform::CClock::NowMs() >= playing + 250; }));
  const uint64_t beforeReset = platform::CClock::NowMs();
  ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  const uint64_t afterReset = platform::CClock::NowMs();
  for (WAVEHDR& h : headers) {
    EXPECT_EQ(Flags(h) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(hwo, &h, sizeof h), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  const auto played = winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 1u);  // the second never began
  // What played is what the clock ran from its start to the reset: 8 bytes a millisecond, give
  // or take the millisecond the clock readings round off.
  EXPECT_EQ(played[0].m_bytesWritten, lengths[0]);
  EXPECT_GE(played[0].m_data.size(), (beforeReset - playing - 2) * 8);
  EXPECT_LE(played[0].m_data.size(), (afterReset - played[0].m_startMs + 1) * 8);
  ASSERT_TRUE(WaitFor([&] { return calls.Take().size() == 4; }));  // open, two done, close
}

}  // namespace

namespace {

// Plays one buffer on a device of its own, as the beep monitor does for each tone.
void PlayOnce(const std::vector<BYTE>& samples, const WAVEFORMATEX& format) {
  HWAVEOUT hwo = nullptr;
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(const_cast<BYTE*>(samples.data()));
  header.dwBufferLength = static_cast<DWORD>(samples.size());
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return (Flags(header) & WHDR_DONE) != 0; }));
  ASSERT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
}

uint32_t Le32(const std::string& file, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

// The WAV file's sound, after checking that its two sizes fit the file.
std::string WaveData() {
  const auto file = platform::ReadWholeFile(winmm::WaveFilePath());
  if (!file || file->size() < 44) return "(no file)";
  EXPECT_EQ(Le32(*file, 4), file->size() - 8);
  EXPECT_EQ(Le32(*file, 40), file->size() - 44);
  return file->substr(44);
}

}  // namespace

TEST_F(WaveOut, TheFileKeepsTheSilenceBetweenBuffersAndGrowsByWhatPlays) {
  const WAVEFORMATEX format = Pcm8k();
  const std::vector<BYTE> first(400, 0x10), second(800, 0xF0);
  PlayOnce(first, format);
  const std::string before = WaveData();
  ASSERT_GE(before.size(), first.size());
  EXPECT_EQ(before.substr(before.size() - first.size()), std::string(first.begin(), first.end()));
  platform::CClock::SleepMs(300);
  PlayOnce(second, format);
  const std::string data = WaveData();
  ASSERT_GT(data.size(), before.size() + second.size());
  EXPECT_EQ(data.substr(0, before.size()), before);  // appended: what was there stays
  EXPECT_EQ(data.substr(data.size() - second.size()), std::string(second.begin(), second.end()));
  // Between them the machine time that passed, as silence (0x80 for 8-bit sound); at least the
  // 300 ms slept, and at most a second.
  const std::string silence = data.substr(before.size(), data.size() - before.size() - second.size());
  EXPECT_GE(silence.size(), 2400u);
  EXPECT_LE(silence.size(), 8000u);
  EXPECT_EQ(silence.find_first_not_of('\x80'), std::string::npos);
}

TEST_F(WaveOut, ALongRunKeepsTheRecordAndTheFileBounded) {
  // Small limits stand for the large ones: 8 buffers and 32 KiB of samples recorded, 16 KiB of
  // sound in the file.
  winmm::SetRecordLimits(8, 32 * 1024, 16 * 1024);
  const WAVEFORMATEX format = Pcm8k();
  for (int i = 0; i < 120; ++i) {
    PlayOnce(std::vector<BYTE>(1000, static_cast<BYTE>(i)), format);
    ASSERT_LE(winmm::PlayedBuffers().size(), 8u) << i;
    const std::string data = WaveData();
    ASSERT_LE(data.size(), 16u * 1024) << i;
    // The latest buffer always closes the file.
    ASSERT_EQ(data.substr(data.size() - 1000), std::string(1000, static_cast<char>(i))) << i;
  }
  const auto played = winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 8u);
  EXPECT_EQ(played.back().m_data.front(), 119);  // the latest ones are kept
  winmm::SetRecordLimits(0, 0, 0);
}

namespace {

// A close callback that waits until it is let go: a close stays inside the device meanwhile.
struct CHeldClose {
  std::mutex lock;
  std::condition_variable changed;
  bool closing = false, release = false;
};

void CALLBACK HoldClose(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (msg != WOM_CLOSE) return;
  auto* held = reinterpret_cast<CHeldClose*>(instance);
  std::unique_lock<std::mutex> guard(held->lock);
  held->closing = true;
  held->changed.notify_all();
  held->changed.wait_for(guard, std::chrono::seconds(10), [&] { return held->release; });
}

}  // namespace

TEST_F(WaveOut, ASecondCloseOfOneHandleFailsWhileTheFirstRuns) {
  platform::CVerifierCapture capture;
  CHeldClose held;
  HWAVEOUT hwo = nullptr;
  const WAVEFORMATEX format = Pcm8k();
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&HoldClose),
                        reinterpret_cast<DWORD_PTR>(&held), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::atomic<MMRESULT> first{MMSYSERR_ERROR};
  std::thread closer([&] { first = waveOutClose(hwo); });
  {
    std::unique_lock<std::mutex> guard(held.lock);
    ASSERT_TRUE(held.changed.wait_for(guard, std::chrono::seconds(10), [&] { return held.closing; }));
  }
  EXPECT_EQ(waveOutClose(hwo), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  {
    std::lock_guard<std::mutex> guard(held.lock);
    held.release = true;
  }
  held.changed.notify_all();
  closer.join();
  EXPECT_EQ(first.load(), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(winmm::OpenDeviceCount(), 0u);
  EXPECT_TRUE(capture.Stops().empty());
}
