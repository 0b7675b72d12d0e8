// The calibrator's command line: which options count, which wins, and "-dev".
#include <gtest/gtest.h>

#include "calibrator/DravenilApp.h"

using namespace sorvane;

namespace {

TEST(SorvaneOptions, CommandLines) {
  struct CCase {
    const char* line;
    int linearize, ninePoint, clear, device;
    BOOL bad;
  } cases[] = {
      {"Sorvane.exe", 0, 0, 0, 0, FALSE},
      {"Sorvane.exe -4pts", 0, 0, 0, 0, FALSE},
      {"Sorvane.exe -9pts", 1, 1, 0, 0, FALSE},
      {"Sorvane.exe -25pts", 1, 0, 0, 0, FALSE},
      {"Sorvane.exe -clr", 0, 0, 1, 0, FALSE},
      // The later check wins, wherever the option stands.
      {"Sorvane.exe -clr -9pts", 0, 0, 1, 0, FALSE},
      {"Sorvane.exe -25pts -4pts", 1, 0, 0, 0, FALSE},
      {"Sorvane.exe -dev2", 0, 0, 0, 2, FALSE},
      {"Sorvane.exe -dev0 -25pts", 1, 0, 0, 0, FALSE},
      {"Sorvane.exe -dev12", 0, 0, 0, 0, TRUE},
      {"Sorvane.exe -dev3x", 0, 0, 0, 3, FALSE},
      // Digits are tried from 0 up: the lowest one given decides.
      {"Sorvane.exe -dev3 -dev1", 0, 0, 0, 1, FALSE},
      // The program's own path is no option, quoted or not.
      {"\"C:\\-clr\\-dev12 x\\Sorvane.exe\" -25pts", 1, 0, 0, 0, FALSE},
      {"C:\\-clr\\-9pts\\Sorvane.exe", 0, 0, 0, 0, FALSE},
      {"\"C:\\Program Files\\-clr\\Sorvane.exe\"", 0, 0, 0, 0, FALSE},
  };
  for (const CCase& c : cases) {
    const SORVANE_OPTIONS o = ParseOptions(c.line);
    EXPECT_EQ(o.nLinearize, c.linearize) << c.line;
    EXPECT_EQ(o.nNinePoint, c.ninePoint) << c.line;
    EXPECT_EQ(o.nClear, c.clear) << c.line;
    EXPECT_EQ(o.nAssignDevice, c.device) << c.line;
    EXPECT_EQ(o.bBadDevice, c.bad) << c.line;
  }
}

}  // namespace
