// The waveform-audio output stand-in: one sound device that plays each buffer on the machine's
// clock (a buffer of one second takes one emulated second), records the latest buffers it played,
// and appends each to a WAV file in the state folder as it plays. Failure knobs: no device, failed
// writes, callbacks that never arrive.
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

// The latest buffers played (at most 1024, and at most 4 MiB of samples, unless set otherwise),
// oldest first.
std::vector<CPlayedBuffer> PlayedBuffers();
void ClearPlayedBuffers();
// Sets how many buffers and bytes of samples the record keeps, and how much sound the WAV file
// holds before it starts again; 0 keeps the default (1024 buffers, 4 MiB, 64 MiB).
void SetRecordLimits(size_t buffers, size_t bytes, size_t fileDataBytes);
// "<state folder>/waveout.wav": what was played since the machine started, in the format of the
// first buffer, with the silences between buffers (each at most one second). A buffer that would
// take it past its limit starts it again with that buffer.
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
void FailNextCloses(size_t count, MMRESULT result = MMSYSERR_ERROR);  // the device stays open
void ResetKnobs();

}  // namespace platform::winmm
