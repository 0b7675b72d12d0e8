// The waveform-audio output stand-in: one sound device that plays each buffer on the machine's
// clock (a buffer of one second takes one emulated second), records what it played, and keeps
// everything played since the machine started in a WAV file in the state folder (rewritten when a
// device closes). Failure knobs: no device, failed writes, callbacks that never arrive.
#pragma once

#include <mmsystem.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::winmm {

// One buffer as the device played it.
struct CPlayedBuffer {
  WAVEFORMATEX m_format{};
  uint64_t m_startMs = 0;           // machine clock when it began to play
  DWORD m_bytesWritten = 0;         // the header's length
  std::vector<uint8_t> m_data;      // the bytes played: all of them, or fewer after a reset
  DWORD m_processId = 0;            // the process that wrote it
};

std::vector<CPlayedBuffer> PlayedBuffers();
void ClearPlayedBuffers();
// "<state folder>/waveout.wav": what was played, in the format of the first buffer, with the
// silences between buffers (each at most one second).
std::filesystem::path WaveFilePath();

// Devices open now, and headers that were still prepared when their device closed (a program that
// forgot to unprepare one).
size_t OpenDeviceCount();
// Whether the device has begun to play a buffer and not yet finished it.
bool IsPlaying(HWAVEOUT hwo);
size_t HeadersLeftPrepared();

// Failure knobs.
void SetNoDevice(bool none);                                   // waveOutGetNumDevs 0; opens fail
void FailNextWrites(size_t count, MMRESULT result = MMSYSERR_NOMEM);
void LoseNextCallbacks(size_t count, UINT message);            // WOM_OPEN, WOM_DONE or WOM_CLOSE
void ResetKnobs();

}  // namespace platform::winmm
