// Fatal errors of the emulated machine and the verifier (the stand-ins' Driver Verifier).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Reports a problem that leaves the machine unusable (a bad machine description, a state folder
// in use) on stderr and ends the process with exit code 2.
[[noreturn]] void FatalError(const std::string& message);

// Exit code of every program whose machine stops on a damaged state file.
constexpr int kExitStateFileDamaged = 65;
// A state file (the registry, an EEPROM file) that cannot be read as the machine wrote it: says
// what is wrong (`message`, with the file and line) and how to recover (fix that line, or delete
// the file to start it afresh), and ends the process with kExitStateFileDamaged.
[[noreturn]] void StateFileDamaged(const std::filesystem::path& file, const std::string& message);

// A misuse that the real platform's verifier would stop on: a handle used after close, an IRP
// completed twice, an unbalanced remove lock, leaked pool. By default it is printed and the
// process aborts, which fails the test that caused it. A CVerifierCapture records instead.
void VerifierStop(const std::string& message);

// While alive, verifier stops are recorded instead of aborting (tests that provoke one).
class CVerifierCapture {
 public:
  CVerifierCapture();
  ~CVerifierCapture();
  CVerifierCapture(const CVerifierCapture&) = delete;
  CVerifierCapture& operator=(const CVerifierCapture&) = delete;
  std::vector<std::string> Stops() const;
  // Whether any stop captured so far contains the text.
  bool AnyStopMentions(const std::string& text) const;
};

}  // namespace platform
