// The machine of the utility program's tests: the built-in machine and, on COM5-COM9, serial
// controllers that the Lanvex bus does not hold yet, for the RS-232 scan.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/base/StateFolder.h"
#include "sim/machine/Machine.h"
#include "sim/machine/MachineDescription.h"

namespace apptest {

inline std::string SerialController(const std::string& name, const std::string& port, int baud, const char* flow,
                                    const char* type) {
  return "\n[controller " + name + "]\nbus = serial\nport = " + port + "\nbaud = " + std::to_string(baud) +
         "\nflow = " + flow + "\nlanvex = no\nkind = resistive\nvid = 0x6B2D\npid = 0x5804\n"
         "manufacturer = TirokaTouch\nproduct = TirokaTouch RS-232 Resistive Controller\nmodel = TR4000S\n"
         "type = " + type + "\nversion = 4.10\n";
}

// COM5 answers at 57600 baud, COM6 at 4800, COM7 at 9600 with RTS/CTS only, COM8 with a
// three-character type name (never found), COM9 is held open by the test (in use).
inline std::string MachineText() {
  std::string text = sim::BuiltInMachineDescription();
  text += SerialController("fast", "COM5", 57600, "none", "Resistive");
  text += SerialController("slow", "COM6", 4800, "none", "Resistive");
  text += SerialController("flow", "COM7", 9600, "hardware", "Resistive");
  text += SerialController("short", "COM8", 9600, "none", "R20");
  text += SerialController("busy", "COM9", 9600, "none", "Resistive");
  return text;
}

class CAppMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto ini = platform::StateFolder() / "app-machine.ini";
    std::ofstream(ini) << MachineText();
    ::setenv("TOUCHSIM_MACHINE", ini.c_str(), 1);
    sim::CEmulatedMachine::Get();
  }
};

}  // namespace apptest
