#include "tools/beeper/TonePlayer.h"

#include <cstring>

TonePlayer::TonePlayer() {
  m_hOpenEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hDoneEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hCloseEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

TonePlayer::~TonePlayer() {
  Close();
  if (m_hOpenEvent) ::CloseHandle(m_hOpenEvent);
  if (m_hDoneEvent) ::CloseHandle(m_hDoneEvent);
  if (m_hCloseEvent) ::CloseHandle(m_hCloseEvent);
}

void CALLBACK TonePlayer::WaveOutProc(HWAVEOUT, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  auto* self = reinterpret_cast<TonePlayer*>(dwInstance);
  if (!self) return;
  switch (uMsg) {
    case WOM_OPEN:
      ::SetEvent(self->m_hOpenEvent);
      break;
    case WOM_CLOSE:
      ::SetEvent(self->m_hCloseEvent);
      break;
    case WOM_DONE:
      if (reinterpret_cast<LPWAVEHDR>(dwParam1) == &self->m_header) ::SetEvent(self->m_hDoneEvent);
      break;
    default:
      break;
  }
}

BOOL TonePlayer::Open() {
  // A device that an earlier close could not close is closed first; while it stays open no other
  // is opened, so the player never holds two devices.
  if (!Close()) return FALSE;
  std::memset(m_buffer, 0, sizeof m_buffer);
  std::memset(&m_header, 0, sizeof m_header);
  m_format.wFormatTag = WAVE_FORMAT_PCM;
  m_format.nChannels = 1;
  m_format.nSamplesPerSec = TONE_SAMPLE_RATE;
  m_format.nAvgBytesPerSec = TONE_SAMPLE_RATE;
  m_format.nBlockAlign = 1;
  m_format.wBitsPerSample = 8;
  m_format.cbSize = 0;
  if (!m_hOpenEvent || !m_hDoneEvent || !m_hCloseEvent) return FALSE;
  ::ResetEvent(m_hOpenEvent);
  if (::waveOutOpen(&m_hWaveOut, WAVE_MAPPER, &m_format, reinterpret_cast<DWORD_PTR>(&TonePlayer::WaveOutProc),
                    reinterpret_cast<DWORD_PTR>(this),
                    CALLBACK_FUNCTION | WAVE_ALLOWSYNC | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) != MMSYSERR_NOERROR) {
    m_hWaveOut = nullptr;
    return FALSE;
  }
  // A device whose open never comes back is closed again: the tone is skipped.
  if (::WaitForSingleObject(m_hOpenEvent, TONE_PLAYER_WAIT_MS) != WAIT_OBJECT_0) {
    Close();
    return FALSE;
  }
  return TRUE;
}

BOOL TonePlayer::Close() {
  if (!m_hWaveOut) return TRUE;
  ::ResetEvent(m_hCloseEvent);
  MMRESULT result = ::waveOutClose(m_hWaveOut);
  if (result == WAVERR_STILLPLAYING) {
    ::waveOutReset(m_hWaveOut);
    if (m_header.dwFlags & WHDR_PREPARED) ::waveOutUnprepareHeader(m_hWaveOut, &m_header, sizeof m_header);
    result = ::waveOutClose(m_hWaveOut);
  }
  if (result == MMSYSERR_NOERROR) {
    ::WaitForSingleObject(m_hCloseEvent, TONE_PLAYER_WAIT_MS);
  } else if (result != MMSYSERR_INVALHANDLE) {
    // Still open: kept, so that the next open tries the close again instead of leaking it.
    return FALSE;
  }
  // Closed, or the handle names no device any more: forgotten either way.
  m_hWaveOut = nullptr;
  return TRUE;
}

void TonePlayer::PlayTone(DWORD dwDurationMs, DWORD dwFrequency) {
  if (!Open()) return;
  const double seconds = dwDurationMs / 1000.0;
  if (seconds <= 1.0) {
    std::memset(m_buffer, 0, sizeof m_buffer);
    const DWORD count = static_cast<DWORD>(seconds * TONE_SAMPLE_RATE);
    SynthesizeSine(m_buffer, count, TONE_SAMPLE_RATE, dwFrequency);
    if (count > 0) {
      m_header.lpData = reinterpret_cast<LPSTR>(m_buffer);
      m_header.dwBufferLength = count;
      m_header.dwFlags = 0;
      if (::waveOutPrepareHeader(m_hWaveOut, &m_header, sizeof m_header) == MMSYSERR_NOERROR) {
        ::ResetEvent(m_hDoneEvent);
        if (::waveOutWrite(m_hWaveOut, &m_header, sizeof m_header) == MMSYSERR_NOERROR) {
          // A done callback that never comes is answered by a reset, which hands the buffer back;
          // after a few tries the tone is given up.
          for (int step = 0; step < TONE_PLAYER_DONE_STEPS; ++step) {
            if (::WaitForSingleObject(m_hDoneEvent, TONE_PLAYER_WAIT_MS) == WAIT_OBJECT_0) break;
            ::waveOutReset(m_hWaveOut);
            if (m_header.dwFlags & WHDR_DONE) break;
          }
        }
        // Unprepared whenever it was prepared, also after a failed write.
        ::waveOutUnprepareHeader(m_hWaveOut, &m_header, sizeof m_header);
      }
    }
  }
  Close();
}

CToneChannel::CToneChannel() { m_hStopEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr); }

CToneChannel::~CToneChannel() {
  if (m_hStopEvent) ::CloseHandle(m_hStopEvent);
}

DWORD WINAPI TonePlayerThread(LPVOID pParam) {
  std::unique_ptr<std::shared_ptr<CToneChannel>> holder(static_cast<std::shared_ptr<CToneChannel>*>(pParam));
  CToneChannel& channel = **holder;
  TonePlayer player;
  for (;;) {
    const HANDLE waits[2] = {channel.m_hStopEvent, channel.m_queue.Semaphore()};
    const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (result != WAIT_OBJECT_0 + 1) break;  // stopped, or the wait failed
    DWORD duration = 0, frequency = 0;
    if (channel.m_queue.Pop(&duration, &frequency)) player.PlayTone(duration, frequency);
  }
  return 0;
}
