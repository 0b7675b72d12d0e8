// The Setting page's choices by type name and firmware version: which report-mode query a
// controller answers, and the digitizer mode it takes on Windows 6.1.
#include <gtest/gtest.h>

#include "utility/pages/HidSetting.h"

namespace {

TEST(ReportModeRules, QueryFormByTypeAndVersion) {
  const struct {
    const char* type;
    const char* version;
    BOOL old;
  } cases[] = {
      {"ZAR2000", "1.00", TRUE},    {"zar", "", TRUE},           {"ZA", "", FALSE},  // a shorter name never matches
      {"pcap5400-A", "3.0", TRUE},  {"PCAP5900", "1", TRUE},     {"PCAP5700", "1", FALSE},
      {"VOR5500", "9.9", TRUE},     {"VOR550", "9.9", FALSE},
      {"VORAK", "1.05", TRUE},      {"vorak7", "1.05", TRUE},    {"VORAK5000", "1.06", FALSE},
      {"VORAK5000", "1.05.7", TRUE},  // the number stops at the second '.'
      {"VORAK5000", "1.05b", TRUE}, {"VORAK5000", "v1.05", TRUE},  // no number reads as 0
      {"Resistive", "4.12", FALSE}, {"", "", FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(UsesOldReportModeQuery(c.type, c.version), c.old) << c.type << " " << c.version;
}

TEST(ReportModeRules, DigitizerModeOnWindows61ByType) {
  const struct {
    const char* type;
    const char* version;
    BYTE mode;
  } cases[] = {
      {"VORAK1", "0.1", 4},   {"EMR", "", 4},          {"emr9", "", 4},       {"PCAP5400", "", 4},
      {"PCAP5900x", "", 4},   {"VOR5500", "", 4},      {"PCAP7540", "", 0},   {"Pelko", "1.15", 4},
      {"Pelko2", "2", 4},     {"Pelko", "1.14", 0},    {"pelko", "1.20", 0},  // "Pelko" is case-sensitive
      {"Resistive", "9", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DigitizerModeForType(c.type, c.version), c.mode) << c.type << " " << c.version;
}

}  // namespace
