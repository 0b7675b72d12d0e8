// What a program's own executable does: boots the machine, runs the program as the machine's
// first process with the executable's arguments, waits for it and returns its exit code.
#pragma once

namespace runner {

// `image` is the program's registered image name ("Pellux.exe"); argv[1..] become its arguments.
// Returns the exit code; 2 when the image is not a program of the machine.
int RunProgramOfMachine(const char* image, int argc, char** argv);

}  // namespace runner
