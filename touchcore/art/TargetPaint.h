// Painting of one calibration target and its countdown box, shared by every program's touch
// windows: the target frame (blinking, progress or complete), a grey disc with a white arc or
// circle, and the seconds left, the percentage or "OK!".
#pragma once

#include <windows.h>

#include "touchcore/art/TargetSampler.h"

// ---- where the target stands in a window ----

// The client point of device position (x, y), `divisor` units a side, y counted upwards.
POINT DeviceToClientPoint(const RECT& client, LONG x, LONG y, int divisor);
// Index into g_TargetSizes for a client rectangle: the largest size under a tenth of its shorter
// side, else the smallest.
int TargetSizeIndex(const RECT& client);
// The target's square of side `size` around the client point `centre`.
RECT TargetSquareAt(POINT centre, int size);
// The countdown box of side `size` at a corner of the target's square.
RECT CountdownBoxBeside(const RECT& square, int size, BOOL boxRight, BOOL boxAbove);

// ---- what is painted ----

struct CTargetPaint {
  HMODULE hModule;           // where the target bitmaps are registered
  BOOL bReportLoadFailure;   // a bitmap that does not load is told in a message box
  LPCSTR pszFace;            // face of the countdown font
  int sizeIndex;             // index into g_TargetSizes
  RECT square;               // the target's square
  RECT box;                  // the countdown box
  bool complete;             // enough samples are in
  bool accumulating;         // samples are being summed, not yet complete
  int progress;              // samples counted so far (capped)
  DWORD samples;             // samples a target needs
  int blinkPhase;            // idle frame, 0 or 1
  DWORD idleTicks;           // timer ticks since the window opened
  DWORD timeoutTicks;        // ticks after which the window times out
};

// The sampling state and countdown of a paint; the caller fills in the module, face and place.
template <typename SumT>
CTargetPaint TargetPaintState(const CTargetSampler<SumT>& sampler, DWORD idleTicks, DWORD timeoutTicks) {
  CTargetPaint p{};
  p.complete = sampler.Complete();
  p.accumulating = sampler.Accumulating();
  p.progress = sampler.m_nProgress;
  p.samples = sampler.Samples();
  p.blinkPhase = sampler.m_nBlinkPhase;
  p.idleTicks = idleTicks;
  p.timeoutTicks = timeoutTicks;
  return p;
}

// Frame of the target artwork for the given state: 0, 1 idle; 2 + k progress; 26 complete.
int TargetFrame(const CTargetPaint& p);
void PaintTarget(HDC hdc, const CTargetPaint& p);
