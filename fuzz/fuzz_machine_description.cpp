// Feeds arbitrary bytes to the machine description parser. Besides not crashing, every accepted
// text must write back to a text that parses to the same machine, and every refusal must name
// the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/machine/MachineDescription.h"

namespace {

sim::CMachineDescription WithoutOrigin(sim::CMachineDescription m) {
  m.m_fileName.clear();
  m.m_comTtyLine = 0;
  for (auto& c : m.m_controllers) c.m_line = 0;
  for (auto& h : m.m_hidDevices) h.m_line = 0;
  for (auto& d : m.m_displays) d.m_line = 0;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::CMachineDescription machine;
  std::string error;
  if (!sim::ParseMachineDescription(text, "fuzz.ini", &machine, &error)) {
    if (error.rfind("fuzz.ini:", 0) != 0) std::abort();
    return 0;
  }
  const std::string formatted = sim::FormatMachineDescription(machine);
  sim::CMachineDescription again;
  if (!sim::ParseMachineDescription(formatted, "fuzz.ini", &again, &error)) std::abort();
  if (!(WithoutOrigin(machine) == WithoutOrigin(again))) std::abort();
  return 0;
}
