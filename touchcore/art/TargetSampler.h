// The sampling state of one calibration target, shared by every program's touch windows: the
// first reports of a touch settle, the next ones are summed, and a lift after enough samples
// gives their average. The window decides what is redrawn, beeped and taken.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

// SumT is the width of the running sums (each program keeps its own).
template <typename SumT>
class CTargetSampler {
 public:
  CTargetSampler(DWORD dwSettlingReports, DWORD dwSamples)
      : m_dwSettlingReports(dwSettlingReports), m_dwSamples(dwSamples) {}

  // One report while the pen is down. True when this report completes the target.
  bool Add(DWORD x, DWORD y, int progressCap) {
    if (!m_bAccumulating) {
      // The first reports of a touch settle; the next one starts the accumulation.
      if (++m_dwSampleCount > m_dwSettlingReports - 1) {
        m_bAccumulating = TRUE;
        m_dwSampleCount = 0;
        m_SumX = m_SumY = 0;
      }
      return false;
    }
    m_SumX += x;
    m_SumY += y;
    ++m_dwSampleCount;
    m_nProgress = std::min(m_nProgress + 1, progressCap);
    if (m_dwSampleCount != m_dwSamples) return false;
    m_nBlinkCounter = -1;
    return true;
  }

  // The pen is lifted: starts the target over. True, with the average, when it was complete.
  bool Take(LONG* px, LONG* py) {
    const bool taken = m_bAccumulating && m_dwSampleCount >= m_dwSamples;
    if (taken) {
      *px = static_cast<SHORT>(m_SumX / m_dwSampleCount);
      *py = static_cast<SHORT>(m_SumY / m_dwSampleCount);
    }
    m_SumX = m_SumY = 0;
    m_dwSampleCount = 0;
    m_nProgress = 0;
    m_bAccumulating = FALSE;
    return taken;
  }

  // One timer tick. True when the idle target's blink phase flips (its square is redrawn).
  bool Tick(INT nBlinkPeriod) {
    if (Complete()) {
      m_nBlinkCounter = 0;
      return false;
    }
    if (++m_nBlinkCounter != nBlinkPeriod) return false;
    m_nBlinkCounter = 0;
    m_nBlinkPhase ^= 1;
    return true;
  }

  bool Complete() const { return m_dwSampleCount >= m_dwSamples; }
  bool Accumulating() const { return m_bAccumulating && !Complete(); }
  DWORD Samples() const { return m_dwSamples; }

  DWORD m_dwSampleCount = 0;
  INT m_nProgress = 0;
  INT m_nBlinkPhase = 0;
  INT m_nBlinkCounter = 0;
  BOOL m_bAccumulating = FALSE;
  SumT m_SumX = 0;
  SumT m_SumY = 0;

 private:
  DWORD m_dwSettlingReports;
  DWORD m_dwSamples;
};
