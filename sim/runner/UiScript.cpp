/*
 * Turns script text into a list of steps and plays them against the windows on screen. Load reads
 * the file and gives it to Parse, which checks verbs and arguments, so Run can index and convert
 * them without checking again. Run takes the steps in order and stops at the first that fails.
 * Waiting steps poll through WaitFor and look the windows up afresh on each try, so a control may
 * appear late. Message boxes go another way: a handler answers them from a rule list shared by the
 * process, so an answer step must come before the step that brings up its box.
 */
#include "sim/runner/UiScript.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <strings.h>
#include <thread>

#include "platform/base/AtomicFile.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "sim/machine/Machine.h"
#include "sim/person/Person.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Ignores case. An empty part is found in any text.
bool Holds(const std::string& text, const std::string& part) { return Lower(text).find(Lower(part)) != std::string::npos; }

// Dropping '\r' lets scripts with CRLF line ends parse. A string of blanks gives an empty one;
// without that check substr would throw.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The whole string must be a number: "12" passes, "12s" does not. strtod also accepts "inf" and
// "nan", so times need IsTime as well.
bool IsNumber(const std::string& s, double* value) {
  if (s.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(s.c_str(), &end);
  return end && *end == 0;
}

// A step waits at most a day: longer, infinite or not-a-number times are refused, so that the
// conversion to a duration stays defined.
constexpr double kMaxStepSeconds = 24 * 3600;
bool IsTime(double value, double max) { return std::isfinite(value) && value >= 0 && value <= max; }

// A script line as a message shows it: at most 120 characters.
std::string Shown(const std::string& line) {
  constexpr size_t kShown = 120;
  if (line.size() <= kShown) return line;
  return line.substr(0, kShown) + "... (" + std::to_string(line.size()) + " characters)";
}

// A UI script is a short text file.
constexpr size_t kUiScriptMaxBytes = 1 << 20;

// Walks up the parents, because a control can carry WS_VISIBLE while a window above it is hidden.
// A window that can no longer be described counts as not visible.
bool Visible(HWND hwnd) {
  for (HWND h = hwnd; h; ) {
    platform::ui::CWindowInfo info;
    if (!platform::ui::DescribeWindow(h, &info) || !(info.m_style & WS_VISIBLE)) return false;
    h = info.m_parent;
  }
  return true;
}

// Visible top-level windows, front first.
std::vector<HWND> FrontWindows() {
  std::vector<HWND> out;
  for (HWND h : platform::ui::ListTopLevelWindows())
    if (Visible(h)) out.push_back(h);
  return out;
}

// Depth first: a child comes before its own children. Appends to the list and leaves out the
// parent itself.
void Descendants(HWND parent, std::vector<HWND>* out) {
  for (HWND child : platform::ui::ListChildWindows(parent)) {
    out->push_back(child);
    Descendants(child, out);
  }
}

// Visible controls of a class in the front windows, front window first.
std::vector<HWND> Controls(const char* className) {
  std::vector<HWND> found;
  for (HWND top : FrontWindows()) {
    std::vector<HWND> all;
    Descendants(top, &all);
    for (HWND h : all) {
      platform::ui::CWindowInfo info;
      if (platform::ui::DescribeWindow(h, &info) && strcasecmp(info.m_className.c_str(), className) == 0 && Visible(h))
        found.push_back(h);
    }
  }
  return found;
}

HWND FindTopWindow(const std::string& title) {
  for (HWND h : FrontWindows()) {
    platform::ui::CWindowInfo info;
    if (platform::ui::DescribeWindow(h, &info) && Holds(info.m_title, title)) return h;
  }
  return nullptr;
}

// Tests the condition before the deadline, so a wait of 0 seconds still gets one try. With 0.12 s
// the tries fall near 0, 50, 100 and 150 ms, the last just past the deadline. A condition that
// acts, such as a click, must return true right after acting, or it would act again.
bool WaitFor(double seconds, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// 0 means the word is no answer; Parse relies on this, as none of the four button ids is 0.
int AnswerOf(const std::string& word) {
  const std::string w = Lower(word);
  if (w == "yes") return IDYES;
  if (w == "no") return IDNO;
  if (w == "ok") return IDOK;
  if (w == "cancel") return IDCANCEL;
  return 0;
}

// An empty display name means the primary display; if no display is found, the primary screen's
// size at the origin is used. Right and bottom are exclusive: x 1920 with width 1280 gives 1920 to
// 3200.
RECT DisplayOf(const CControllerDescription& d) {
  const auto& machine = CEmulatedMachine::Get().Description();
  const CDisplayDescription* display = d.m_display.empty() ? machine.PrimaryDisplay() : machine.FindDisplay(d.m_display);
  if (!display) return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return RECT{display->m_x, display->m_y, display->m_x + display->m_width, display->m_y + display->m_height};
}

// The rules the message-box handler answers by.
struct CAnswers {
  std::mutex lock;
  // Newest first; the first rule whose text the box holds decides.
  std::vector<std::pair<std::string, int>> rules;
};
// Lives until the process ends, so the handler can still use it after Run returns, and rules from
// one Run still apply in the next.
CAnswers& Answers() {
  static CAnswers answers;
  return answers;
}

}  // namespace

// Replaces the steps of an earlier call. After a failure the steps before the bad line remain in
// m_steps, so Run should follow only a successful Parse.
bool CUiScript::Parse(const std::string& text, std::string* error) {
  static const char* const kVerbs[] = {"wait", "gone", "click", "select", "page", "slider", "answer", "expect-box",
                                       "touch", "unplug", "plug", "snapshot", "sleep"};
  m_steps.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines and comments are skipped, so messages give the line's number in
    // the file.
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    CStep step;
    step.line = number;
    const size_t space = line.find_first_of(" \t");
    step.verb = Lower(line.substr(0, space));
    const std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space));
    auto fail = [&](const std::string& problem) {
      if (error) *error = "line " + std::to_string(number) + ": " + problem + ": " + Shown(line);
      return false;
    };
    if (std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const char* v) { return step.verb == v; }) ==
        std::end(kVerbs))
      return fail("unknown command");
    // Guarantees that args[0] exists for each step Run sees.
    if (rest.empty()) return fail("missing argument");
    if (step.verb == "answer") {
      // Splits at the last '=', so the box text may contain one: "Set a=b? = yes" gives "Set a=b?"
      // and "yes".
      const size_t eq = rest.rfind('=');
      if (eq == std::string::npos || AnswerOf(Trim(rest.substr(eq + 1))) == 0)
        return fail("expected <box text> = yes|no|ok|cancel");
      step.args = {Trim(rest.substr(0, eq)), Trim(rest.substr(eq + 1))};
    } else if (step.verb == "slider" || step.verb == "snapshot") {
      // Splits at the last blank, so a window title may contain blanks but the file name may not:
      // "Main Window out.png" gives "Main Window" and "out.png".
      const size_t last = rest.find_last_of(" \t");
      if (last == std::string::npos) return fail("expected two arguments");
      step.args = {Trim(rest.substr(0, last)), Trim(rest.substr(last))};
      double v;
      if (step.verb == "slider" && (!IsNumber(step.args[0], &v) || !IsNumber(step.args[1], &v)))
        return fail("expected <control id> <position>");
    } else if (step.verb == "wait" || step.verb == "gone" || step.verb == "expect-box" || step.verb == "select" ||
               step.verb == "click" || step.verb == "page") {
      // A number after the last blank is taken as the time. "select Item 2" therefore looks for
      // "Item" for 2 seconds; to pick "Item 2", give the time too: "select Item 2 30". A lone "5"
      // has no blank before it and stays text.
      const size_t last = rest.find_last_of(" \t");
      double v;
      if (last != std::string::npos && IsNumber(Trim(rest.substr(last)), &v)) {
        if (!IsTime(v, kMaxStepSeconds)) return fail("expected a time from 0 to 86400 seconds");
        step.args = {Trim(rest.substr(0, last)), Trim(rest.substr(last))};
      } else {
        step.args = {rest};
      }
    } else if (step.verb == "sleep") {
      double v;
      if (!IsNumber(rest, &v) || !IsTime(v, kMaxStepSeconds * 1000))
        return fail("expected milliseconds from 0 to 86400000");
      step.args = {rest};
    } else {
      step.args = {rest};
    }
    m_steps.push_back(step);
  }
  return true;
}

bool CUiScript::Load(const std::string& path, std::string* error) {
  // A folder, a FIFO or a device given as the script is refused, not read as an empty script or
  // waited on.
  std::string problem;
  const std::optional<std::string> text = platform::ReadWholeFile(path, &problem, kUiScriptMaxBytes, "a UI script");
  if (!text) {
    if (error) *error = path + ": cannot be read: " + problem;
    return false;
  }
  if (!Parse(*text, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool CUiScript::Run(std::string* error) {
  // The handler captures nothing and reaches the rules through Answers(), so it does not depend on
  // this call's locals once Run has returned.
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord& box) {
    CAnswers& a = Answers();
    std::lock_guard<std::mutex> guard(a.lock);
    for (const auto& [text, answer] : a.rules)
      if (Holds(box.m_text, text)) return answer;
    return platform::ui::DefaultMessageBoxAnswer(box.m_type);
  });
  // At most one person taps at a time, and goes on tapping during the steps that follow.
  std::unique_ptr<CSimulatedPerson> person;
  // Index of the first message-box record that expect-box has not yet passed.
  size_t boxesSeen = 0;
  bool ok = true;
  for (const CStep& step : m_steps) {
    double timeout = m_defaultTimeoutS;
    // For the three verbs left out here the second argument is an answer, a position or a file
    // name, not a time.
    if (step.args.size() > 1 && step.verb != "answer" && step.verb != "slider" && step.verb != "snapshot")
      timeout = std::strtod(step.args[1].c_str(), nullptr);
    const std::string& arg = step.args[0];
    bool done = false;
    if (step.verb == "wait") {
      done = WaitFor(timeout, [&] { return FindTopWindow(arg) != nullptr; });
    } else if (step.verb == "gone") {
      done = WaitFor(timeout, [&] { return FindTopWindow(arg) == nullptr; });
    } else if (step.verb == "click") {
      // A disabled button is passed over, so the step waits for it to become enabled. The caption
      // must match as a whole, apart from case. The click is posted, not sent: a sent click that
      // opens a modal dialog would hold this thread until the dialog closes.
      done = WaitFor(timeout, [&] {
        for (HWND h : Controls("BUTTON")) {
          platform::ui::CWindowInfo info;
          if (!platform::ui::DescribeWindow(h, &info) || (info.m_style & WS_DISABLED)) continue;
          if (Lower(Trim(info.m_title)) != Lower(arg)) continue;
          ::PostMessageA(h, BM_CLICK, 0, 0);
          return true;
        }
        return false;
      });
    } else if (step.verb == "select") {
      done = WaitFor(timeout, [&] {
        for (HWND list : Controls(WC_LISTVIEWA)) {
          // Stays 0 if the list does not reply within 5 seconds; the list then counts as empty and
          // the next try asks again.
          DWORD_PTR count = 0;
          ::SendMessageTimeoutA(list, LVM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 5000, &count);
          for (int i = 0; i < static_cast<int>(count); ++i) {
            // The control writes straight into this buffer through the pointer in the item, which
            // works only while both are in the same process. Labels are cut to 259 characters.
            char text[260] = {};
            LVITEMA item{};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            DWORD_PTR r = 0;
            ::SendMessageTimeoutA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item), SMTO_BLOCK, 5000, &r);
            if (Lower(text) != Lower(arg)) continue;
            LVITEMA state{};
            // Only the bits in the mask change, so in a multiple-selection list other items stay
            // selected.
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            ::SendMessageTimeoutA(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state), SMTO_BLOCK, 5000, &r);
            return true;
          }
        }
        return false;
      });
    } else if (step.verb == "page") {
      done = WaitFor(timeout, [&] {
        for (HWND tab : Controls(WC_TABCONTROLA)) {
          DWORD_PTR count = 0;
          ::SendMessageTimeoutA(tab, TCM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 5000, &count);
          for (int i = 0; i < static_cast<int>(count); ++i) {
            char text[260] = {};
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            DWORD_PTR r = 0;
            ::SendMessageTimeoutA(tab, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item), SMTO_BLOCK, 5000, &r);
            if (Lower(Trim(text)) != Lower(arg)) continue;
            platform::ui::CWindowInfo info;
            // The tab's parent is the property sheet. It gets the request because selecting a tab
            // in the tab control alone would not change the page shown.
            platform::ui::DescribeWindow(tab, &info);
            ::PostMessageA(info.m_parent, PSM_SETCURSEL, i, 0);
            return true;
          }
        }
        return false;
      });
      // The page change was only posted; the pause gives the sheet time to switch before the next
      // step looks for controls.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (step.verb == "slider") {
      // Parse lets fractions through and atoi drops them: 12.7 becomes 12.
      const int id = std::atoi(arg.c_str());
      const int pos = std::atoi(step.args[1].c_str());
      done = WaitFor(timeout, [&] {
        for (HWND h : Controls(TRACKBAR_CLASSA)) {
          if (::GetWindowLongA(h, GWL_ID) != id) continue;
          DWORD_PTR r = 0;
          ::SendMessageTimeoutA(h, TBM_SETPOS, TRUE, pos, SMTO_BLOCK, 5000, &r);
          platform::ui::CWindowInfo info;
          platform::ui::DescribeWindow(h, &info);
          // TBM_SETPOS moves the thumb without telling the parent, so the scroll messages a user's
          // drag would cause are posted as well. A vertical slider reports by WM_VSCROLL, a
          // horizontal one by WM_HSCROLL.
          const UINT message = (info.m_style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
          ::PostMessageA(info.m_parent, message, MAKEWPARAM(TB_THUMBPOSITION, pos), reinterpret_cast<LPARAM>(h));
          ::PostMessageA(info.m_parent, message, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(h));
          return true;
        }
        return false;
      });
    } else if (step.verb == "answer") {
      CAnswers& a = Answers();
      std::lock_guard<std::mutex> guard(a.lock);
      // Put in front so that a later answer overrides an earlier one that matches the same box.
      a.rules.insert(a.rules.begin(), {arg, AnswerOf(step.args[1])});
      done = true;
    } else if (step.verb == "expect-box") {
      done = WaitFor(timeout, [&] {
        const auto records = platform::ui::MessageBoxRecords();
        for (size_t i = boxesSeen; i < records.size(); ++i) {
          if (!Holds(records[i].m_text, arg)) continue;
          // Boxes before the match are passed over for good: with "A" and "B" recorded, expecting
          // "B" sets this to 2, and a later "expect-box A" needs a new box.
          boxesSeen = i + 1;
          return true;
        }
        return false;
      });
    } else if (step.verb == "touch" || step.verb == "unplug" || step.verb == "plug") {
      auto controller = CEmulatedMachine::Get().FindController(arg);
      if (controller && step.verb == "touch") {
        const auto& d = controller->Description();
        // The earlier person stops before the next begins, so two never tap at once.
        if (person) person->Stop();
        person = std::make_unique<CSimulatedPerson>(
            [controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
            [controller] { controller->Unplug(); }, d.m_panel, DisplayOf(d));
        person->Start();
      } else if (controller && step.verb == "unplug") {
        controller->Unplug();
      } else if (controller) {
        std::string ignored;
        controller->Plug(&ignored);
      }
      // Finding the controller is what counts; the lookup is made once, without waiting, and
      // Plug's message is not passed on.
      done = controller != nullptr;
    } else if (step.verb == "snapshot") {
      // Leaves time for painting. The window is then looked up just once, so a wait step should
      // come first if it may still be opening.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      HWND h = FindTopWindow(arg);
      done = h && platform::ui::SaveWindowPng(h, step.args[1]);
    } else if (step.verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(std::strtod(arg.c_str(), nullptr))));
      done = true;
    }
    if (!done) {
      if (error)
        *error = "line " + std::to_string(step.line) + ": " + Shown(step.verb + " " + arg) + ": did not happen";
      ok = false;
      // Leaves the loop instead of returning, so that the person is stopped below after a failure
      // too.
      break;
    }
  }
  if (person) person->Stop();
  return ok;
}

}  // namespace sim
