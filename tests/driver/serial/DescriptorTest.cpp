// dromek's report descriptors: every selection parses, and the serial patches land where they
// belong (the hybrid pen collection's logical maxima only once the pen information is known,
// its report id as in the template and its pressure maximum 4095, the default descriptor's physical
// maxima from the device information).
#include <gtest/gtest.h>

#include <vector>

#include "driver/serial/C232MiniPen.h"
#include "platform/hidclass/ReportDescriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Build(C232MiniPen& pen) {
  Bytes out(1024);
  out.resize(pen.BuildReportDescriptor(out.data(), static_cast<ULONG>(out.size())));
  return out;
}

uint16_t Word(const Bytes& d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }

TEST(SerialDescriptor, EverySelectionParses) {
  struct Row {
    ULONG hybrid, penOnly, noWT, noPen;
    size_t length;
  };
  for (const Row& r : {Row{1, 0, 0, 0, 558}, Row{2, 0, 0, 0, 719}, Row{0, 1, 0, 0, 210}, Row{0, 0, 1, 0, 314},
                       Row{0, 0, 0, 1, 210}, Row{0, 0, 0, 0, 456}}) {
    C232MiniPen pen(nullptr, nullptr);
    pen.m_HybridModeFlag = r.hybrid;
    pen.m_PenOnlyFlag = r.penOnly;
    pen.m_NoWTFlag = static_cast<UCHAR>(r.noWT);
    pen.m_NoPenFlag = r.noPen;
    pen.m_PhySizeX = 4095;
    pen.m_PhySizeY = 2047;
    const Bytes d = Build(pen);
    ASSERT_EQ(d.size(), r.length);
    platform::hid::CReportDescriptorInfo info;
    EXPECT_EQ(platform::hid::ParseReportDescriptor(d.data(), d.size(), &info), platform::hid::EHidParseResult::Ok)
        << r.length;
    EXPECT_FALSE(info.Collections.empty());
  }
}

TEST(SerialDescriptor, HybridPenMaximaWaitForThePenInformation) {
  C232MiniPen pen(nullptr, nullptr);
  pen.m_HybridModeFlag = 2;
  pen.m_PhySizeX = 4095;
  pen.m_PhySizeY = 2047;
  ULONG length = 0;
  const Bytes templ = [&] {
    const UCHAR* t = C232MiniPen::ReportDescriptorTemplate(2, &length);
    return Bytes(t, t + length);
  }();
  Bytes d = Build(pen);
  ASSERT_EQ(d.size(), 719u);
  EXPECT_EQ(Word(d, 622), 4095);  // physical maxima of the pen collection
  EXPECT_EQ(Word(d, 632), 2047);
  EXPECT_EQ(Word(d, 625), Word(templ, 625));  // no pen information yet: the template's
  EXPECT_EQ(Word(d, 635), Word(templ, 635));
  pen.m_PenMaxX = 4096;
  pen.m_PenMaxY = 4096;
  pen.m_PenPressureLevels = 4096;
  d = Build(pen);
  EXPECT_EQ(Word(d, 625), 4095);
  EXPECT_EQ(Word(d, 635), 4095);
  EXPECT_EQ(d[571], templ[571]);  // the pen report id stays
  // The pressure maximum is what serial pens send (the pen chain lets 4095 through).
  EXPECT_EQ(Word(d, 645), 4095);
  platform::hid::CReportDescriptorInfo info;
  EXPECT_EQ(platform::hid::ParseReportDescriptor(d.data(), d.size(), &info), platform::hid::EHidParseResult::Ok);
}

TEST(SerialDescriptor, DefaultPhysicalMaximaComeFromTheDeviceInformation) {
  C232MiniPen pen(nullptr, nullptr);
  pen.m_HybridModeFlag = 0;
  pen.m_PhySizeX = 1000;
  pen.m_PhySizeY = 900;
  Bytes d = Build(pen);
  ASSERT_EQ(d.size(), 456u);
  EXPECT_EQ(Word(d, 283), 1000);
  EXPECT_EQ(Word(d, 303), 900);
  pen.m_DevInfo = DEV_INFO{0x5804, 10, 0, 3000, 2000};
  pen.m_bDevInfoReceived = 1;
  d = Build(pen);
  EXPECT_EQ(Word(d, 283), 3000);
  EXPECT_EQ(Word(d, 303), 2000);
}

TEST(SerialDescriptor, PressureNeedsTheSwitchAndAControllerThatMeasuresIt) {
  C232MiniPen pen(nullptr, nullptr);
  pen.m_HybridModeFlag = 0;
  pen.m_PressureFlag = 1;
  pen.m_DevInfo = DEV_INFO{0x5804, 0, 0, 0, 0};  // no pressure measured
  pen.m_bDevInfoReceived = 1;
  EXPECT_EQ(Build(pen).size(), 456u);
  EXPECT_EQ(pen.m_PressureFlag.load(), 0u);  // cleared by the descriptor without pressure
  pen.m_DevInfo.Presuure = 1;
  EXPECT_EQ(Build(pen).size(), 456u);  // the switch is off now
  pen.m_PressureFlag = 1;
  EXPECT_EQ(Build(pen).size(), 526u);
  pen.m_PenOnlyFlag = 1;
  EXPECT_EQ(Build(pen).size(), 234u);
  pen.m_PressureFlag = 0;
  EXPECT_EQ(Build(pen).size(), 210u);
}

}  // namespace
