// Waveform-audio output: the device plays on the machine's clock, calls back in each form,
// records what it played, writes the WAV file, and fails where it is told to.
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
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
  std::vector<BYTE> samples(8000, 0x40);
  WAVEHDR headers[2]{};
  for (WAVEHDR& h : headers) {
    h.lpData = reinterpret_cast<LPSTR>(samples.data());
    h.dwBufferLength = 8000;
    ASSERT_EQ(waveOutPrepareHeader(hwo, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &h, sizeof h), MMSYSERR_NOERROR);
  }
  ::Sleep(20);
  ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  for (WAVEHDR& h : headers) {
    EXPECT_EQ(Flags(h) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(hwo, &h, sizeof h), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  const auto played = winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 1u);  // the second never began
  EXPECT_LT(played[0].m_data.size(), 8000u);
  ASSERT_TRUE(WaitFor([&] { return calls.Take().size() == 4; }));  // open, two done, close
}

}  // namespace
