// The live sample clock, both of its threads played in turn by the test: a
// period's answers are heard in its own cycle (or one period later), missing
// answers are the DAC's held level, and lateness is counted only while the
// main loop runs: not before its first sample, not after its last.
#include <gtest/gtest.h>

#include <vector>

#include "platform/devices/analog_path.h"
#include "platform/host/audio/audio_host.h"
#include "platform/machine/sample_clock.h"
#include "support/test_machine.h"

namespace {

constexpr uint32_t Frames = 64;

class FakeLiveHost : public AudioHost {
 public:
  bool offline() const override { return false; }
  uint32_t rate() const override { return 48000; }
  std::string describe() const override { return "fake"; }
  void MainLoopStarted() override { ++starts; }
  void OutputDelivered() override { ++deliveries; }
  int starts = 0, deliveries = 0;
};

class LiveSampleClock : public testing::Test {
 protected:
  void SetUp() override {
    MachineOptions o;
    o.opl = "none";  // no FM in the output: it is the DAC and the capture alone
    BootTestMachine(o);
    for (int b = 0; b < 256; ++b) level[b] = AnalogOutputFrame(uint8_t(b), AudioFrame{}, AudioFrame{}).left;
    ASSERT_NE(level[200], level[100]) << "the DAC is not heard at the output";
    SampleClockInit(&host, nullptr);
  }
  void TearDown() override { SampleClockInit(nullptr, nullptr); }

  // The audio thread's first step: a silent capture.
  void Capture() { SampleClockCapture(silence.data(), output.data(), Frames); }
  // The main thread answers `count` samples with `first`, `first` + 1, ...
  void Answer(uint32_t count, uint8_t first) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t adc;
      ASSERT_TRUE(SampleClockTryInput(adc)) << "sample " << i;
      SampleClockWriteDac(uint8_t(first + i));
    }
  }
  uint32_t Play(bool sameCycle) { return SampleClockPlay(silence.data(), output.data(), Frames, sameCycle); }
  // The DAC bytes the output frames carry.
  void ExpectHeard(const std::vector<uint8_t>& bytes) {
    for (uint32_t i = 0; i < Frames; ++i) EXPECT_EQ(output[i].left, level[bytes[i]]) << "frame " << i;
  }
  static std::vector<uint8_t> Bytes(uint8_t first, uint32_t answered) {
    std::vector<uint8_t> v(Frames);
    for (uint32_t i = 0; i < Frames; ++i) v[i] = uint8_t(first + (i < answered ? i : answered - 1));
    return v;
  }
  void ExpectLate(uint64_t periods, uint64_t samples) {
    uint64_t p = 0, s = 0;
    SampleClockLateCounts(p, s);
    EXPECT_EQ(p, periods);
    EXPECT_EQ(s, samples);
  }

  FakeLiveHost host;
  std::vector<AudioFrame> silence = std::vector<AudioFrame>(Frames), output = std::vector<AudioFrame>(Frames);
  float level[256] = {};
};

TEST_F(LiveSampleClock, SameCycleHearsItsOwnAnswersAndCountsOnlyTheRunningLoop) {
  Capture();
  EXPECT_EQ(Play(true), Frames) << "nobody answered";
  ExpectHeard(std::vector<uint8_t>(Frames, 128));
  ExpectLate(0, 0);  // the loop had not begun

  Capture();
  Answer(Frames, 10);
  EXPECT_EQ(host.starts, 1);
  EXPECT_GE(host.deliveries, 1) << "the last answer wakes the audio thread";
  EXPECT_TRUE(SampleClockOutputReady());
  EXPECT_EQ(Play(true), 0u);
  ExpectHeard(Bytes(10, Frames));

  Capture();
  EXPECT_FALSE(SampleClockOutputReady());
  EXPECT_TRUE(SampleClockMainKeepingUp());
  Answer(40, 100);
  EXPECT_EQ(Play(true), Frames - 40);
  ExpectHeard(Bytes(100, 40));  // the rest holds the last answer

  Capture();
  Answer(Frames, 50);  // the loop goes on: the late period before counts now
  EXPECT_EQ(Play(true), 0u);
  ExpectLate(1, Frames - 40);

  // The loop's last samples (Esc), then periods nobody answers any more.
  Capture();
  Answer(10, 1);
  Play(true);
  for (int i = 0; i < 3; ++i) {
    Capture();
    if (i > 0) {
      EXPECT_FALSE(SampleClockMainKeepingUp()) << "the audio thread would wait for nobody";
    }
    EXPECT_EQ(Play(true), Frames);
  }
  ExpectLate(1, Frames - 40);
}

TEST_F(LiveSampleClock, PeriodModeHearsTheAnswersOnePeriodLater) {
  Capture();
  Answer(Frames, 20);
  EXPECT_EQ(Play(false), 0u) << "no period before the first";
  ExpectHeard(std::vector<uint8_t>(Frames, 128));
  Capture();
  EXPECT_EQ(Play(false), 0u);
  ExpectHeard(Bytes(20, Frames));
  Answer(30, 70);  // a late main loop: part of this period by the next
  Capture();
  EXPECT_EQ(Play(false), Frames - 30);
  ExpectHeard(Bytes(70, 30));
  Answer(Frames, 5);
  Capture();
  EXPECT_EQ(Play(false), 0u);
  ExpectHeard(Bytes(5, Frames));
  ExpectLate(1, Frames - 30);
}

}  // namespace
