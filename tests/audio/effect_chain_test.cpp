// The effect chain: stage order, look-ups, filters, limits, both
// reverberators and the delay buffer, driven through ProcessOneSample; one
// test goes through the card's ports.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/effect_chain.h"
#include "audio/real6.h"
#include "audio/sound_card.h"
#include "audio_fixture.h"
#include "platform/machine/ports.h"
#include "support/test_machine.h"

namespace {

class ChainTest : public AudioTest {
 protected:
  void Filter1(double in, double back, uint16_t volume) {
    Table().filter1On = 1;
    Table().filter1In = DoubleToReal6(in);
    Table().filter1Back = DoubleToReal6(back);
    Table().filter1Volume = volume;
  }
  void Filter2(double in, double back, uint16_t volume) {
    Table().filter2On = 1;
    Table().filter2In = DoubleToReal6(in);
    Table().filter2Back = DoubleToReal6(back);
    Table().filter2Volume = volume;
  }
  // Preset reverberator: base delay, one delay and decay for all five taps.
  void PresetReverb(uint16_t d, uint16_t decay, uint16_t tapDelay, uint16_t tapDecay, uint16_t volume = 1000) {
    PresetTable& t = Table();
    t.revOn = 1;
    t.revDelay = d;
    t.revDecay = decay;
    for (int i = 0; i < 5; ++i) {
      t.revTapDelay[i] = tapDelay;
      t.revTapDecay[i] = tapDecay;
    }
    t.revVolume = volume;
  }
  // The record is packed: its curves are filled entry by entry.
  void CompCurve(int16_t (*entry)(int k)) {
    for (int k = 1; k <= 128; ++k) Table().compCurve[k - 1] = entry(k);
  }
  void DistCurve(int16_t (*entry)(int k)) {
    for (int k = 1; k <= 256; ++k) Table().distCurve[k - 1] = entry(k);
  }
  void Shaper(int16_t (*entry)(int k)) {
    for (int k = 1; k <= 256; ++k) shaperTable[k - 1] = entry(k);
  }
  static int16_t Same(int k) { return int16_t(k); }
};

TEST_F(ChainTest, AllStagesOffPassEverySampleAndStoreIt) {
  for (int x = -128; x <= 127; ++x) {
    EXPECT_EQ(ProcessOneSample(int16_t(x)), x);
    EXPECT_EQ(delay[uint16_t(writeIndex - 1)], x);
  }
  EXPECT_EQ(writeIndex, 256);
}

TEST_F(ChainTest, LookUpsAreSymmetricAndLeaveZeroAlone) {
  Table().compOn = Table().distOn = 1;
  distortionOn = 1;
  CompCurve(Same);
  Shaper(Same);
  DistCurve([](int k) { return int16_t(3 * k); });
  struct Case {
    int16_t in, out;
  } cases[] = {{1, 3}, {-1, -3}, {42, 126}, {-42, -126}, {127, 127}, {-128, -128}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ProcessOneSample(c.in), c.out) << c.in;
  // whatever the curves hold, 0 stays 0
  auto ninetyNine = [](int) { return int16_t(99); };
  CompCurve(ninetyNine);
  Shaper(ninetyNine);
  DistCurve(ninetyNine);
  EXPECT_EQ(ProcessOneSample(0), 0);
}

// Beyond the last entry (and for -32768) a look-up reads the last entry.
TEST_F(ChainTest, LargeMagnitudesReadTheLastEntry) {
  Table().compOn = Table().distOn = 1;
  CompCurve(Same);
  Table().compCurve[127] = 1638;   // a curve with a small "Level 2"
  Table().compCurve[99] = -32768;  // wraps again when negated
  DistCurve(Same);
  Table().distCurve[255] = 77;
  struct Case {
    int16_t in, out;
  } cases[] = {{127, 127}, {-128, -77}, {100, -77}, {-100, -77}};
  for (const auto& c : cases) EXPECT_EQ(ProcessOneSample(c.in), c.out) << c.in;
  Table().distOn = 0;
  distortionOn = 1;
  Shaper(Same);
  shaperTable[255] = -5;
  EXPECT_EQ(ProcessOneSample(-128), 5);
}

TEST_F(ChainTest, FilterWithPeriodZeroHoldsItsLastOutput) {
  Filter1(0.0, 1.0, 1000);
  for (int16_t x : {100, -100, 127}) EXPECT_EQ(ProcessOneSample(x), 0);
  filter1Last = 37;
  for (int16_t x : {100, -100, 0}) EXPECT_EQ(ProcessOneSample(x), 37);
}

TEST_F(ChainTest, FilterSmoothsAndFeedsBackItsOutputAfterVolume) {
  Filter1(0.8, 0.2, 1000);
  EXPECT_EQ(ProcessOneSample(100), 80);
  EXPECT_EQ(ProcessOneSample(100), 96);    // 80 + 16
  EXPECT_EQ(ProcessOneSample(-100), -61);  // -80 + 19.2
  // a volume above 1000 raises the loop gain: the memory holds 160, the
  // card gets the limited 127
  filter1Last = 0;
  Table().filter1Volume = 2000;
  EXPECT_EQ(ProcessOneSample(100), 127);
  EXPECT_EQ(filter1Last, 160);
  EXPECT_EQ(ProcessOneSample(0), 64);  // 0.2 * 160 * 2
  // halves round away from zero
  Filter1(0.5, 0.0, 1000);
  EXPECT_EQ(ProcessOneSample(5), 3);
  EXPECT_EQ(ProcessOneSample(-5), -3);
}

TEST_F(ChainTest, FilterSumBeyondThirtyTwoBitsSaturates) {
  Filter1(1e30, 0.0, 1000);  // only a damaged file holds such a weight
  EXPECT_EQ(ProcessOneSample(1), -1);  // the low 16 bits of 2^31 - 1
  EXPECT_EQ(filter1Last, -1);
  EXPECT_EQ(ProcessOneSample(-1), 0);  // -2^31 keeps no low bits
  EXPECT_EQ(filter1Last, 0);
}

TEST_F(ChainTest, SecondFilterRunsAfterTheDistortionStages) {
  Table().compOn = 1;
  CompCurve(Same);
  Table().compCurve[9] = 150;  // 10 -> 150
  Table().distOn = 1;
  DistCurve(Same);
  Table().distCurve[149] = 200;  // 150 -> 200
  Filter2(1.0, 0.0, 1500);       // 200 -> 300, limited
  EXPECT_EQ(ProcessOneSample(10), 127);
  EXPECT_EQ(filter2Last, 300);
  EXPECT_EQ(delay[0], 127);  // limited before it is stored
}

TEST_F(ChainTest, PresetReverberatorAddsFiveTapsOfTheSampleFiveThousandPassesAgo) {
  PresetReverb(5000, 100, 0, 100);
  EXPECT_EQ(ProcessOneSample(10), 10);
  for (int n = 1; n < 5000; ++n) ASSERT_EQ(ProcessOneSample(0), 0) << n;
  EXPECT_EQ(ProcessOneSample(0), 50);
  EXPECT_EQ(ProcessOneSample(0), 0);
  for (int n = 5002; n < 10000; ++n) ProcessOneSample(0);
  // 250 is stored unlimited, so it echoes on; the card gets 127
  EXPECT_EQ(ProcessOneSample(0), 127);
  EXPECT_EQ(delay[10000], 250);
}

TEST_F(ChainTest, TapsPastTheBufferEndAreSilent) {
  PresetReverb(0, 100, 100, 0);
  Table().revTapDecay[0] = 100;  // one tap, offset 100
  struct Case {
    uint16_t delay, writeIndex;
    int16_t out;
  } cases[] = {
      {0, 29899, 10},   // reads position 29999
      {0, 29900, 0},    // position 30000: silent, not wrapped to 0
      {0, 29999, 0},
      {0, 0, 10},
      {200, 99, 10},    // base 29899, tap at 29999
      {200, 100, 0},    // base 29900, tap at 30000
      {200, 150, 0},
      {200, 200, 10},   // base 0
  };
  for (const auto& c : cases) {
    std::fill(delay.begin(), delay.end(), int16_t(10));
    Table().revDelay = c.delay;
    writeIndex = c.writeIndex;
    EXPECT_EQ(ProcessOneSample(0), c.out) << c.delay << " " << c.writeIndex;
  }
}

TEST_F(ChainTest, ClearedBufferSilencesTheEchoesAndKeepsTheIndex) {
  PresetReverb(10, 100, 0, 0);
  Table().revTapDecay[0] = 100;
  for (int n = 0; n < 100; ++n) ProcessOneSample(50);
  EXPECT_NE(ProcessOneSample(0), 0);
  std::fill(delay.begin(), delay.end(), int16_t(0));
  uint16_t index = writeIndex;
  for (int n = 0; n < 20; ++n) EXPECT_EQ(ProcessOneSample(7), 7 + (n >= 10 ? 7 : 0)) << n;
  EXPECT_EQ(writeIndex, index + 20);
}

TEST_F(ChainTest, GlobalVolumeActsBeforeTheStorePresetVolumeAfter) {
  reverbOn = 1;
  echoSettings.volume = 500;  // no taps heard: decays 0
  EXPECT_EQ(ProcessOneSample(100), 50);
  EXPECT_EQ(delay[0], 50);
  reverbOn = 0;
  PresetReverb(0, 0, 0, 0, 500);
  EXPECT_EQ(ProcessOneSample(100), 50);
  EXPECT_EQ(delay[1], 100);
  Table().revOn = 0;  // the level has no effect with the stage off
  EXPECT_EQ(ProcessOneSample(100), 100);
}

TEST_F(ChainTest, BothReverberatorsHearTheSamePast) {
  delay[29999] = 40;  // the sample of the previous pass
  reverbOn = 1;
  echoSettings = EchoSettings{1, 50, {0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, 1000};
  PresetReverb(1, 100, 0, 0);
  Table().revTapDecay[0] = 50;
  EXPECT_EQ(ProcessOneSample(0), 40);  // 40 * 50% from the global, 40 * 50% from the preset
}

TEST_F(ChainTest, SumsWrapAtSixteenBits) {
  std::fill(delay.begin(), delay.end(), int16_t(30000));
  PresetReverb(1, 100, 0, 100);
  EXPECT_EQ(ProcessOneSample(0), 127);
  EXPECT_EQ(delay[0], int16_t(5 * 30000 - 131072));  // 150000 keeps its low 16 bits
  Table().revVolume = 2000;
  std::fill(delay.begin(), delay.end(), int16_t(0));
  delay[0] = 20000;
  writeIndex = 1;
  Table().revTapDecay[1] = Table().revTapDecay[2] = Table().revTapDecay[3] = Table().revTapDecay[4] = 0;
  EXPECT_EQ(ProcessOneSample(0), -128);  // 20000 * 2 wraps to -25536
}

TEST_F(ChainTest, APresetNumberOutsideTheTablesSwitchesThePresetStagesOff) {
  for (auto& t : tables) {
    t.compOn = t.distOn = t.filter1On = t.filter2On = t.revOn = 1;
    t.revVolume = 0;
  }
  for (uint8_t preset : {0, 13, 255}) {
    currentPreset = preset;
    EXPECT_EQ(ProcessOneSample(-77), -77) << int(preset);
    EXPECT_EQ(currentPreset, preset);
  }
  currentPreset = 12;
  EXPECT_EQ(ProcessOneSample(-77), 0);
}

TEST_F(ChainTest, WriteIndexWrapsAfterTheLastPosition) {
  writeIndex = delayLength - 1;
  ProcessOneSample(9);
  EXPECT_EQ(delay[delayLength - 1], 9);
  EXPECT_EQ(writeIndex, 0);
}

TEST_F(ChainTest, ProcessSampleTakesTheCardsByteAndWritesTheResultBack) {
  BootTestMachine();
  ASSERT_TRUE(DetectCard());
  Filter1(0.0, 1.0, 1000);
  filter1Last = 20;  // with no audio host the input byte is 128, x = 0
  SetPortLogging(true);
  ProcessSample();
  std::vector<PortAccess> log = TakePortLog();
  SetPortLogging(false);
  std::vector<uint8_t> dspWrites;
  for (const auto& a : log)
    if (a.isWrite && a.port == 0x22C) dspWrites.push_back(a.value);
  EXPECT_EQ(dspWrites, (std::vector<uint8_t>{0x20, 0x10, 148}));
  EXPECT_EQ(lastOutputSample, 20);
  EXPECT_EQ(delay[0], 20);
  EXPECT_EQ(writeIndex, 1);
}

}  // namespace
