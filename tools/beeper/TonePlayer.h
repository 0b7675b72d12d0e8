// Plays one tone at a time through waveform-audio output: a sine of the tone's frequency,
// 8000 samples per second, 8 bits, mono, at most one second long.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "tools/beeper/ToneQueue.h"

// How long the player waits for each answer of the device before it gives up on that tone.
#define TONE_PLAYER_WAIT_MS 2000
// Done-waits of TONE_PLAYER_WAIT_MS (each followed by a reset) before a tone is given up.
#define TONE_PLAYER_DONE_STEPS 3

class TonePlayer {
 public:
  TonePlayer();
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Plays the tone and returns when it has played (or was given up); a tone longer than
  // 1000 ms plays nothing.
  void PlayTone(DWORD dwDurationMs, DWORD dwFrequency);

 private:
  static void CALLBACK WaveOutProc(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                   DWORD_PTR dwParam2);
  BOOL Open();
  // TRUE when no device is held afterwards.
  BOOL Close();

  HANDLE m_hOpenEvent = nullptr;
  HANDLE m_hDoneEvent = nullptr;
  HANDLE m_hCloseEvent = nullptr;
  HWAVEOUT m_hWaveOut = nullptr;
  WAVEFORMATEX m_format{};
  WAVEHDR m_header{};
  BYTE m_buffer[TONE_SAMPLE_RATE] = {};
};

// What the beep threads and the tone-player thread share; it lives as long as any of them.
struct CToneChannel {
  CToneChannel();
  ~CToneChannel();
  ToneQueue m_queue;
  HANDLE m_hStopEvent = nullptr;  // auto reset: ends the tone-player thread
};

// The tone-player thread: plays every queued tone until the stop event. Its parameter is a
// `new std::shared_ptr<CToneChannel>`, which the thread deletes.
DWORD WINAPI TonePlayerThread(LPVOID pParam);
