// The analogue path driven directly, with the mixer set through its ports:
// what the left input mixer hands the ADC, volume steps, and the tone
// controls' shelves measured on sine waves.
#include <gtest/gtest.h>

#include <ostream>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/devices/analog_path.h"
#include "platform/machine/ports.h"
#include "platform/devices/rounding.h"
#include "support/test_machine.h"

namespace {

// The per-sample rounding stands in for std::lround and a clamp: it must give
// exactly what they give, halves and the largest double below 0.5 included.
TEST(RoundClamped, GivesWhatLroundAndAClampGive) {
  const double cases[] = {0.0, -0.0, 0.5, -0.5, 0.49999999999999994, -0.49999999999999994, 1.5, 2.5, -2.5,
                          126.5, 127.4999, 127.5, -128.5, -127.5, 32767.5, -32768.5, 1e300, -1e300,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double v : cases) {
    for (auto [lo, hi] : {std::pair{-128, 127}, std::pair{-32768, 32767}}) {
      double limited = std::clamp(v, double(lo), double(hi));
      EXPECT_EQ(RoundClamped(v, lo, hi), int(std::lround(limited))) << v << " in " << lo << ".." << hi;
    }
  }
  EXPECT_EQ(RoundClamped(std::numeric_limits<double>::quiet_NaN(), -128, 127), -128);
}

// The ADC's block loop rounds in float: the same as the double form, checked
// where a float sum could round the other way (4096 floats each side of every
// half and integer from -130 to 130), across the whole float range, and at
// the special values.
TEST(RoundClamped, TheAdcsFloatFormGivesWhatTheDoubleFormGives) {
  auto check = [](float f) {
    ASSERT_EQ(RoundClampedByteInLoop(f), RoundClampedInLoop(double(f), -128, 127)) << std::hexfloat << f;
  };
  for (int k = -260; k <= 260; ++k) {
    float up = float(k) / 2.0f, down = up;
    for (int step = 0; step < 4096; ++step) {
      check(up);
      check(down);
      up = std::nextafter(up, std::numeric_limits<float>::infinity());
      down = std::nextafter(down, -std::numeric_limits<float>::infinity());
    }
  }
  for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 4099) {
    uint32_t b = uint32_t(bits);
    float f;
    std::memcpy(&f, &b, sizeof f);
    check(f);
  }
  for (float f : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()})
    check(f);
}

constexpr uint16_t MixerIndex = 0x224, MixerData = 0x225;
constexpr uint32_t Rate = 44100;
constexpr double Pi = 3.14159265358979323846;

void SetMixer(uint8_t reg, uint8_t value) {
  OutPort(MixerIndex, reg);
  OutPort(MixerData, value);
}

// The unity setting: master, voice, line and MIDI at 0 dB, tone flat, gains
// x1, every switch off.
class AnalogPath : public testing::Test {
 protected:
  void SetUp() override {
    BootTestMachine();
    for (uint8_t reg = 0x30; reg <= 0x39; ++reg) SetMixer(reg, 0xF8);
    for (uint8_t reg = 0x3C; reg <= 0x43; ++reg) SetMixer(reg, 0);
    for (uint8_t reg = 0x44; reg <= 0x47; ++reg) SetMixer(reg, 0x80);
    AnalogPathInit(Rate, CaptureFeeds::Line);
  }

  // Gain in dB from a line-left sine at `hz` to the left line output.
  double LineGainDb(double hz) {
    SetMixer(0x3C, 0x10);  // line left to the output
    SetMixer(0x32, 0);     // voice off: the DAC's zero level adds nothing anyway
    double in = 0, out = 0;
    for (uint32_t i = 0; i < Rate; ++i) {
      float x = float(0.25 * std::sin(2 * Pi * hz * i / Rate));
      AudioFrame y = AnalogOutputFrame(128, AudioFrame{x, 0}, AudioFrame{});
      if (i < Rate / 4) continue;  // let the filters settle
      in += double(x) * x;
      out += double(y.left) * y.left;
    }
    return 10 * std::log10(out / in);
  }
};

struct AdcCase {
  const char* name;
  uint8_t leftInputSwitches;  // register 0x3D
  uint8_t midiVolume;         // registers 0x34 and 0x35
  uint8_t inputGain;          // register 0x3F
  AudioFrame capture, fm;
  uint8_t adc;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const AdcCase& c, std::ostream* os) { *os << c.name; }

class LeftInputMixer : public AnalogPath, public testing::WithParamInterface<AdcCase> {};

TEST_P(LeftInputMixer, FeedsTheAdcWhatItsSwitchesRoute) {
  const AdcCase& c = GetParam();
  SetMixer(0x3D, c.leftInputSwitches);
  SetMixer(0x34, c.midiVolume);
  SetMixer(0x35, c.midiVolume);
  SetMixer(0x3F, c.inputGain);
  EXPECT_EQ(AnalogAdcSample(c.capture, c.fm), c.adc);
}

const AudioFrame Line{0.5f, -0.25f};
const AudioFrame Fm{0.25f, -0.5f};
const AudioFrame None{};

INSTANTIATE_TEST_SUITE_P(
    Routing, LeftInputMixer,
    testing::Values(AdcCase{"nothing", 0x00, 0xF8, 0, Line, Fm, 128},
                    AdcCase{"lineleft", 0x10, 0xF8, 0, Line, Fm, 192},
                    AdcCase{"lineright", 0x08, 0xF8, 0, Line, Fm, 96},
                    AdcCase{"midileft", 0x40, 0xF8, 0, Line, Fm, 160},
                    AdcCase{"midiright", 0x20, 0xF8, 0, Line, Fm, 64},
                    AdcCase{"midileftvolume0", 0x40, 0x00, 0, Line, Fm, 128},
                    AdcCase{"lineandmidi", 0x50, 0xF8, 0, Line, Fm, 224},
                    AdcCase{"cdcarriessilence", 0x06, 0xF8, 0, Line, Fm, 128},
                    AdcCase{"micwhilecapturefeedsline", 0x01, 0xF8, 0, Line, Fm, 128},
                    AdcCase{"gainx2", 0x10, 0xF8, 0x40, AudioFrame{0.25f, 0}, None, 192},
                    AdcCase{"gainx4clips", 0x10, 0xF8, 0x80, Line, None, 255},
                    AdcCase{"gainx8", 0x10, 0xF8, 0xC0, AudioFrame{-0.0625f, 0}, None, 64}),
    [](const testing::TestParamInfo<AdcCase>& info) { return std::string(info.param.name); });

TEST_F(AnalogPath, MicTakesTheCaptureWhenAsked) {
  AnalogPathInit(Rate, CaptureFeeds::Mic);
  SetMixer(0x3A, 0xF8);
  SetMixer(0x3D, 0x11);  // line left and mic
  EXPECT_EQ(AnalogAdcSample(Line, None), 192) << "the mic hears the capture's left channel, the line nothing";
}

TEST_F(AnalogPath, FmReachesTheOutputThroughTheMidiVolume) {
  SetMixer(0x32, 0);  // voice off on both sides
  SetMixer(0x33, 0);
  AudioFrame out = AnalogOutputFrame(200, None, Fm);
  EXPECT_FLOAT_EQ(out.left, 0.25f);
  EXPECT_FLOAT_EQ(out.right, -0.5f);
  SetMixer(0x35, 0);
  EXPECT_FLOAT_EQ(AnalogOutputFrame(200, None, Fm).right, 0.0f);
}

TEST_F(AnalogPath, OutputGainAndMasterScaleEachSide) {
  SetMixer(0x41, 0x40);  // left output gain x2
  SetMixer(0x31, 0x00);  // master right muted
  AudioFrame out = AnalogOutputFrame(160, None, None);
  EXPECT_FLOAT_EQ(out.left, 0.5f);
  EXPECT_FLOAT_EQ(out.right, 0.0f);
}

struct VolumeCase {
  uint8_t reg;
  double db;  // NAN: muted
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << "register value " << int(c.reg); }

class VolumeSteps : public AnalogPath, public testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeSteps, FollowTheTopFiveBitsInTwoDecibelSteps) {
  SetMixer(0x38, GetParam().reg);
  SetMixer(0x3C, 0x10);  // line left to the output
  AudioFrame out = AnalogOutputFrame(128, AudioFrame{0.5f, 0}, None);
  if (std::isnan(GetParam().db)) {
    EXPECT_EQ(out.left, 0.0f);
  } else {
    EXPECT_NEAR(20 * std::log10(out.left / 0.5), GetParam().db, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Line, VolumeSteps,
                         testing::Values(VolumeCase{0xF8, 0}, VolumeCase{0xFF, 0}, VolumeCase{0xF0, -2},
                                         VolumeCase{0x80, -30}, VolumeCase{0x08, -60}, VolumeCase{0x07, NAN},
                                         VolumeCase{0x00, NAN}),
                         [](const testing::TestParamInfo<VolumeCase>& info) {
                           char name[8];
                           std::snprintf(name, sizeof name, "Reg%02X", info.param.reg);
                           return std::string(name);
                         });

TEST_F(AnalogPath, TrebleAndBassShelveTheirEndOfTheSpectrum) {
  struct Shelf {
    uint8_t reg;
    double boostHz, otherHz;
  };
  for (Shelf s : {Shelf{0x44, 12000, 60}, Shelf{0x46, 30, 8000}}) {
    SetMixer(s.reg, 0xF0);
    double boostHigh = LineGainDb(s.boostHz), boostOther = LineGainDb(s.otherHz);
    SetMixer(s.reg, 0x00);
    double cutHigh = LineGainDb(s.boostHz), cutOther = LineGainDb(s.otherHz);
    SetMixer(s.reg, 0x80);
    SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << int(s.reg));
    EXPECT_NEAR(boostHigh, 14, 1.5);
    EXPECT_NEAR(cutHigh, -14, 1.5);
    EXPECT_NEAR(boostOther, 0, 0.6) << "a shelf leaves the other end alone";
    EXPECT_NEAR(cutOther, 0, 0.6);
  }
}

}  // namespace
