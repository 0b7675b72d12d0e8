// The main job's look at the touch API library: runs the program "QuillonProbe.exe" as a process
// of the machine, which loads Quillon.dll, reaches its exports by ordinal, enumerates the
// controllers through it, and prints the touch notifications that arrive while the simulated
// person strokes each panel.
#pragma once

namespace road {

// Starts the probe, waits for it and prints its exit code; returns that exit code.
int RunQuillonProbe();

}  // namespace road
