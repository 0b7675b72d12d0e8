// A person's script for a program's windows: finds windows and controls by their texts, clicks
// buttons, picks list items and pages, moves sliders, answers message boxes, taps the touch
// windows through a controller's panel and saves snapshots. One command a line:
//
//   wait <title text> [seconds]       until a visible top-level window's title holds the text
//   gone <title text> [seconds]       until no visible top-level window's title holds it
//   click <button text> [seconds]     a visible, enabled button of the front windows
//   select <item label> [seconds]     an item of a list control
//   page <page caption> [seconds]     a page of the front property sheet
//   slider <control id> <position>    a slider of the front windows (the parent is told)
//   answer <box text> = <yes|no|ok|cancel>   how boxes whose text holds the text are answered
//   expect-box <box text> [seconds]   until such a box has been shown
//   touch <controller>                a person taps the touch windows on that controller's panel
//   unplug <controller> / plug <controller>   pulls the controller's cable / puts it back
//   snapshot <title text> <file.png>  saves what that window shows
//   sleep <milliseconds>
//
// Blank lines and lines starting with '#' are skipped. A step that does not succeed in time
// fails the script. Times are plain numbers from 0 to a day (86400 seconds, 86400000 ms); a
// script is a regular file of at most 1 MiB; messages show at most 120 characters of a line.
#pragma once

#include <string>
#include <vector>

namespace sim {

class CUiScript {
 public:
  // Parses the text; false with "line N: problem" for a malformed line.
  bool Parse(const std::string& text, std::string* error);
  bool Load(const std::string& path, std::string* error);
  // Runs the steps on the calling thread (not the program's window thread); false with the failed
  // step in `error`.
  bool Run(std::string* error);
  // Default wait of a step, in seconds.
  double m_defaultTimeoutS = 30;

 private:
  struct CStep {
    int line = 0;
    std::string verb;
    std::vector<std::string> args;
  };
  std::vector<CStep> m_steps;
};

}  // namespace sim
