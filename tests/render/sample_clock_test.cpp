// The offline sample clock: each conversion moves virtual time one sample
// period on, and the periods add up to the exact frame times, so the FM
// chip's output clock and the machine's time never drift apart.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/devices/opl3.h"
#include "platform/host/audio/opl_synth.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "platform/machine/sample_clock.h"
#include "support/test_machine.h"

namespace {

// Every conversion ends on its exact frame time, n * 10^9 / rate rounded
// down, at rates that divide a second evenly and rates that do not.
TEST(OfflineSampleClock, ASecondOfSamplesIsExactlyASecondAtEveryRate) {
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 7919u}) {
    std::string dir = MakeTempDir("clock");
    WriteWav8(dir + "/in.wav", std::vector<uint8_t>(2 * rate, 128), rate);
    MachineOptions o;
    o.in = dir + "/in.wav";
    BootTestMachineWithAudio(o);
    uint64_t start = MachineNanos();
    uint8_t byte = 0;
    for (uint64_t n = 1; n <= 2 * rate; ++n) {
      ASSERT_TRUE(SampleClockTryInput(byte));
      ASSERT_EQ(MachineNanos() - start, n * 1000000000ull / rate) << rate << " Hz, frame " << n;
    }
    MachineHalt();
  }
}

// While nothing changes, conversions take a short road; whatever changes
// between two of them must be heard from the next one on. Silence through a
// mixer with the FM path open (so the chip rests) and only the DAC to the
// output: a DAC level, the voice volume, a note keyed on by port writes (no
// event runs any of these), then the FM path muted and opened again and an
// event that writes the DAC. The line output must be what a chip that never
// rests gives, and the note must sound right after its write.
constexpr uint32_t changesRate = 22050;
constexpr size_t noteFrame = changesRate + 2 * (changesRate / 4);  // the note's first frame

std::vector<uint8_t> RenderWithChanges(bool allowRest) {
  constexpr uint32_t rate = changesRate;
  std::string dir = MakeTempDir("plain");
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(4 * rate, 128), rate);
  MachineOptions o;
  o.in = dir + "/in.wav";
  o.out = dir + "/out.wav";
  BootTestMachineWithAudio(o);
  OplSynthAllowRest(allowRest);
  auto opl = [](uint8_t reg, uint8_t value) {
    OutPort(0x388, reg);
    OutPort(0x389, value);
  };
  auto mixer = [](uint8_t reg, uint8_t value) {
    OutPort(0x224, reg);
    OutPort(0x225, value);
  };
  auto convert = [](uint32_t n) {
    uint8_t byte = 0;
    for (uint32_t i = 0; i < n; ++i) SampleClockTryInput(byte);
  };
  mixer(0x3C, 0x00);  // no line or mic to the output
  convert(rate);      // long enough to rest
  SampleClockWriteDac(160);
  convert(rate / 4);
  mixer(0x32, 0x80);
  mixer(0x33, 0x80);
  convert(rate / 4);
  const uint8_t note[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0x23, 0x01},
                             {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
  SampleClockWriteDac(128);
  for (auto& w : note) opl(w[0], w[1]);
  convert(rate / 2);
  mixer(0x34, 0x00);
  mixer(0x35, 0x00);
  convert(rate / 4);
  mixer(0x34, 0xC0);
  mixer(0x35, 0xC0);
  ScheduleEvent(MachineNanos() + 1000000, [] { SampleClockWriteDac(96); });
  convert(rate);
  MachineHalt();
  OplSynthAllowRest(true);
  return WavData(o.out);
}

TEST(OfflineSampleClock, ChangesBetweenConversionsAreHeardAtOnce) {
  std::vector<uint8_t> resting = RenderWithChanges(true);
  std::vector<uint8_t> awake = RenderWithChanges(false);
  ASSERT_EQ(resting.size(), size_t(4 * (noteFrame + changesRate / 2 + changesRate / 4 + changesRate)));
  EXPECT_TRUE(resting == awake);
  // Silent up to the note's write, sounding within the FM path's delay.
  auto frameAt = [&](size_t i) { return int16_t(resting[4 * i] | resting[4 * i + 1] << 8); };
  EXPECT_EQ(frameAt(noteFrame - 1), 0);
  bool heard = false;
  for (size_t i = noteFrame; i < noteFrame + 64; ++i) heard = heard || frameAt(i) != 0;
  EXPECT_TRUE(heard);
}

// While the FM chip sounds, conversions between two of its blocks take its
// frames ahead and make their output at once. Whatever changes between two
// conversions must be heard from the next one on, as when every conversion
// takes its frame: the mixer (volumes, tone, switches, the FM path muted and
// opened), the chip's registers (notes on and off, written by the program
// and by an event), the DAC. The reference runs a chip that cannot tell its
// frames ahead. The ADC hears the line and the chip; the output mixes the
// DAC, the line and the chip through the tone filters; the input is a sine.
struct RoadRender {
  std::vector<uint8_t> out, adc;
};

RoadRender RenderFmChanges(bool ahead) {
  constexpr uint32_t rate = 44100;
  std::string dir = MakeTempDir("fmroad");
  std::vector<uint8_t> in(3 * rate);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(128 + std::lround(90 * std::sin(0.05 * double(i))));
  WriteWav8(dir + "/in.wav", in, rate);
  MachineOptions o;
  o.in = dir + "/in.wav";
  o.out = dir + "/out.wav";
  o.outFormat = "float";
  BootTestMachineWithAudio(o);
  if (!ahead) {
    OplSynthesis alone{OplSynthReset, OplSynthPrepare, OplSynthWrite, OplSynthRender,
                       OplSynthResting, OplSynthSkipFrames, nullptr, nullptr};
    Opl3Init(o.opl, o.sbPresent, o.sbBase, alone);
  }
  auto opl = [](uint16_t reg, uint8_t value) {
    OutPort(0x388, uint8_t(reg));
    OutPort(0x389, value);
  };
  auto mixer = [](uint8_t reg, uint8_t value) {
    OutPort(0x224, reg);
    OutPort(0x225, value);
  };
  RoadRender r;
  // The program's loop: each ADC byte, a little changed, back to the DAC.
  auto convert = [&](uint32_t n) {
    uint8_t byte = 0;
    for (uint32_t i = 0; i < n; ++i) {
      SampleClockTryInput(byte);
      r.adc.push_back(byte);
      SampleClockWriteDac(uint8_t(255 - byte));
    }
  };
  auto note = [&](uint8_t channel, uint8_t block) {
    const uint8_t regs[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF2}, {0x80, 0x74}, {0x23, 0x01},
                               {0x43, 0x00}, {0x63, 0xF2}, {0x83, 0x74}, {0xC0, 0x31}};
    for (auto& w : regs) opl(uint16_t(w[0] + channel), w[1]);
    opl(uint16_t(0xA0 + channel), 0x98);
    opl(uint16_t(0xB0 + channel), uint8_t(0x20 | block << 2 | 1));
  };
  for (uint8_t reg : {0x30, 0x31, 0x32, 0x33, 0x38, 0x39}) mixer(reg, 0xC0);  // master, voice, line
  mixer(0x34, 0xC0);  // the FM path open
  mixer(0x35, 0xC0);
  mixer(0x3C, 0x18);  // line left and right to the output
  mixer(0x3D, 0x30);  // line left and the chip's left to the ADC
  mixer(0x46, 0xC0);  // bass up on both sides
  mixer(0x47, 0xC0);
  mixer(0x44, 0x40);  // treble down on both sides
  mixer(0x45, 0x40);
  note(0, 4);
  convert(rate / 2 + 17);
  mixer(0x30, 0xB0);  // master down: between two of the chip's blocks
  convert(331);
  note(1, 5);
  convert(97);
  mixer(0x45, 0x80);  // treble flat on the right only
  convert(rate / 4 + 5);
  opl(0xB0, 0x11);    // the first note off
  convert(1003);
  mixer(0x3D, 0x18);  // the ADC hears the line alone
  convert(rate / 4);
  mixer(0x34, 0x00);  // the FM path muted ...
  mixer(0x35, 0x00);
  convert(2001);
  mixer(0x34, 0xE0);  // ... and opened again
  mixer(0x35, 0xE0);
  convert(613);
  ScheduleEvent(MachineNanos() + 1000000, [&] {
    opl(0xB1, 0x15);  // the second note off, from an event
    SampleClockWriteDac(40);
  });
  convert(rate / 2);
  note(2, 3);         // a note after the chip has rested
  convert(rate);
  MachineHalt();
  r.out = WavData(o.out);
  return r;
}

TEST(OfflineSampleClock, FmFramesTakenAheadChangeNothing) {
  RoadRender ahead = RenderFmChanges(true);
  RoadRender alone = RenderFmChanges(false);
  ASSERT_EQ(ahead.out.size(), 8 * ahead.adc.size());
  EXPECT_TRUE(ahead.adc == alone.adc);
  size_t differ = 0;
  while (differ < ahead.out.size() && ahead.out[differ] == alone.out[differ]) ++differ;
  EXPECT_EQ(differ, ahead.out.size()) << "the line output differs from frame " << differ / 8;
}

}  // namespace
