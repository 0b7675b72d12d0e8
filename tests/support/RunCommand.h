// Runs a shell command line as a person would, for the tests of the programs' executables.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace touchtest {

struct CCommandRun {
  int exitCode = -1;  // -1 when it did not exit by itself (a signal)
  int signal = 0;     // the signal that ended it
  std::string out;    // what it wrote (standard error too when the command line says 2>&1)
};

inline CCommandRun RunCommand(const std::string& command) {
  CCommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

}  // namespace touchtest
