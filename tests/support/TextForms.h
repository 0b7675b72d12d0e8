// Every form a controller may send a text reply in ('D', 'E', 'F'), for the tests of each device
// layer's text readers: the controller is made to answer with each text in several reports and
// in one packet, and the layer's reader must give back exactly the text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "sim/controller/ControllerModel.h"
#include "sim/machine/EmulatedController.h"

namespace texttest {

// 1 and 2 characters (several-report form [03 04 c t text]: the length byte is no text), 3
// characters (one packet [03 04 c t1 t2 t3] looks like the first report of a longer text), and
// longer texts up to the 60 bytes a controller sends. (The utility's and the calibrator's readers
// take a report with bit 5 of byte 1 and 0x4_ in byte 6 for a pen touch, so a long one-packet
// text whose fourth character is '@' to 'O' never reaches them; the long text avoids that.)
inline const char* const kTexts[] = {"P", "P3", "ABC", "4.12", "TR4000U", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567"};

// Runs `read` (a layer's reader of `command`'s text into 64 bytes) for every text in both forms.
inline void ExpectEveryTextForm(const std::shared_ptr<sim::CEmulatedController>& controller, uint8_t command,
                                const std::string& original, const std::function<int(char*)>& read) {
  for (const auto form : {sim::ETextForm::MultiReport, sim::ETextForm::SinglePacket}) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string(text) + (form == sim::ETextForm::SinglePacket ? " in one packet" : " in reports"));
      controller->WithModel([&](sim::CControllerModel& m) {
        m.SetText(command, text);
        m.SetTextForm(form, command);
        return 0;
      });
      char out[64];
      std::memset(out, 'x', sizeof out);
      EXPECT_EQ(read(out), 1);
      EXPECT_STREQ(out, text);
    }
  }
  controller->WithModel([&](sim::CControllerModel& m) {
    m.SetText(command, original);
    m.SetTextForm(sim::ETextForm::MultiReport, command);
    return 0;
  });
}

}  // namespace texttest
