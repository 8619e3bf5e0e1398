// The passes of the main loop run the chain from values derived from the
// settings, with the tap sums worked out ahead and the filters' outputs
// read from tables for sums within their range; they must give what the
// chain read straight from the settings gives, sample for sample, for
// settings of every kind: taps near and far, delays past the buffer and
// beyond 16 bits, odd volumes and weights, a preset number out of range,
// echoes of small samples (whose tap terms take 16 bits) and large ones,
// stages switched off in several ways.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>

#include "audio/effect_chain.h"
#include "audio/real6.h"
#include "audio/sound_card.h"
#include "audio_fixture.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "support/test_machine.h"

namespace {

struct ChainCase {
  const char* name;
  uint16_t delay;         // the preset reverberator's base delay
  uint16_t globalDelay;   // the global one's
  uint16_t tapDelay[5];
  uint16_t volume;        // filters', global and preset reverberator's volume
  double weight;          // filter input weight; the feedback takes the rest
  uint8_t preset;         // currentPreset
  uint16_t startIndex;    // writeIndex before the first pass
  // The delay buffer starts with samples from -500 to 500, or with small
  // ones (-300 to 300) and every spikeEvery-th a large one of either sign.
  int spikeEvery = 0;
  // Stages switched off: 1 filter 1, 2 both distortions, 4 filter 2, 8 the
  // global reverberator, 16 the preset's.
  int off = 0;
  // Before this pass (if any) both runs set the filters' states, as a
  // start-up does, without a settings change.
  int statesSetAt = -1;
  int curveLevel = 1;  // the compressor's and the preset distortion's curves times this
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class PreparedChain : public AudioTest, public testing::WithParamInterface<ChainCase> {
 protected:
  std::mt19937 rng{99};

  int16_t Random(int lo, int hi) { return int16_t(std::uniform_int_distribution<int>(lo, hi)(rng)); }

  void Configure(const ChainCase& c) {
    PresetTable& t = Table();
    t.compOn = t.distOn = t.filter1On = t.filter2On = t.revOn = 1;
    // The record is packed: its curves are filled entry by entry.
    for (int k = 0; k < 128; ++k) t.compCurve[k] = int16_t(Random(-300, 300) * c.curveLevel);
    for (int k = 0; k < 256; ++k) t.distCurve[k] = int16_t(Random(-200, 200) * c.curveLevel);
    for (auto& e : shaperTable) e = Random(-400, 400);
    t.filter1In = t.filter2In = DoubleToReal6(c.weight);
    t.filter1Back = t.filter2Back = DoubleToReal6(1 - c.weight);
    t.filter1Volume = t.filter2Volume = t.revVolume = c.volume;
    t.revDelay = c.delay;
    t.revDecay = 40;
    echoSettings.delay = c.globalDelay;
    echoSettings.decay = 30;
    echoSettings.volume = c.volume;
    for (int i = 0; i < 5; ++i) {
      t.revTapDelay[i] = c.tapDelay[i];
      t.revTapDecay[i] = uint16_t(10 * i);  // the first tap is silent
      echoSettings.tapDelay[i] = c.tapDelay[4 - i];
      echoSettings.tapDecay[i] = uint16_t(45 - 10 * i);
    }
    distortionOn = reverbOn = 1;
    if (c.off & 1) t.filter1On = 0;
    if (c.off & 2) t.distOn = distortionOn = 0;
    if (c.off & 4) t.filter2On = 0;
    if (c.off & 8) reverbOn = 0;
    if (c.off & 16) t.revOn = 0;
    currentPreset = c.preset;
    for (size_t i = 0; i < delay.size(); ++i) {
      bool spike = c.spikeEvery && i % size_t(c.spikeEvery) == 0;
      delay[i] = !c.spikeEvery ? Random(-500, 500) : spike ? int16_t(Random(10000, 20000) * (Random(0, 1) ? 1 : -1)) : Random(-300, 300);
    }
    writeIndex = c.startIndex;
  }

  void ChangeSetting(int which) {
    if (which == 0) Table().filter1Volume = uint16_t(Table().filter1Volume + 77);
    if (which == 1) shaperTable[3] = int16_t(shaperTable[3] + 50);
    if (which == 2) echoSettings.decay = 60;
  }

  static void SetStates() {
    filter1Last = 700;
    filter2Last = -1500;
  }

  // Back to the state the passes started from, for the direct chain to run
  // the same input.
  void StartAgain(const ChainCase& c, const std::vector<int16_t>& startDelay) {
    delay = startDelay;
    delayBuffer = delay.data();
    writeIndex = c.startIndex;
    filter1Last = filter2Last = 0;
  }
};

TEST_P(PreparedChain, GivesWhatTheChainReadStraightFromTheSettingsGives) {
  const ChainCase& c = GetParam();
  constexpr int Passes = 2500;
  std::string dir = MakeTempDir("prepared");
  std::vector<uint8_t> input(Passes + 100);
  for (auto& b : input) b = uint8_t(Random(0, 255));
  WriteWav8(dir + "/in.wav", input);
  MachineOptions o;
  o.in = dir + "/in.wav";
  BootTestMachineWithAudio(o);
  ASSERT_TRUE(DetectCard());
  Configure(c);
  std::vector<int16_t> startDelay = delay;

  ChainSettingsChanged();
  std::vector<uint8_t> bytes;
  std::vector<int16_t> passes;
  SetPortLogging(true);
  for (int n = 0; n < Passes; ++n) {
    if (n == c.statesSetAt) SetStates();
    ProcessSample();
    passes.push_back(lastOutputSample);
  }
  for (const auto& a : TakePortLog())
    if (!a.isWrite && a.port == soundCard.readPort) bytes.push_back(a.value);
  SetPortLogging(false);
  MachineHalt();
  ASSERT_EQ(bytes.size(), size_t(Passes));
  std::vector<int16_t> passDelay = delay;
  int16_t passLast1 = filter1Last, passLast2 = filter2Last;

  StartAgain(c, startDelay);
  for (int n = 0; n < Passes; ++n) {
    if (n == c.statesSetAt) SetStates();
    ASSERT_EQ(ProcessOneSample(int16_t(bytes[size_t(n)] - 128)), passes[size_t(n)]) << "pass " << n;
  }
  EXPECT_EQ(delay, passDelay);
  EXPECT_EQ(filter1Last, passLast1);
  EXPECT_EQ(filter2Last, passLast2);
}

// The same for every card byte value, fed to the prepared chain directly
// (the card above hears silence: its passes test the echoes and the state
// the chain starts from, these the stages that the input drives).
TEST_P(PreparedChain, GivesWhatTheChainGivesForCardBytesOfEveryLevel) {
  const ChainCase& c = GetParam();
  constexpr int Passes = 4000;
  Configure(c);
  std::vector<uint8_t> bytes(Passes);
  for (auto& b : bytes) b = uint8_t(Random(0, 255));
  std::vector<int16_t> startDelay = delay;
  const PresetTable startTable = Table();
  int16_t startShaper[256];
  std::memcpy(startShaper, shaperTable, sizeof startShaper);
  const EchoSettings startEcho = echoSettings;

  // As the key passes do: a new preparation every 500 passes, the settings
  // mostly unchanged; three of them change one setting each (a volume, a
  // shaper entry, an echo level).
  auto keyPass = [this](int n) {
    if (n % 500 != 0) return;
    if (n >= 2000 && n <= 3000) ChangeSetting((n - 2000) / 500);
    ChainSettingsChanged();
  };
  ChainSettingsChanged();
  std::vector<int16_t> passes;
  for (int n = 0; n < Passes; ++n) {
    if (n == c.statesSetAt) SetStates();
    keyPass(n);
    passes.push_back(ProcessCardSample(bytes[size_t(n)]));
  }
  std::vector<int16_t> passDelay = delay;
  int16_t passLast1 = filter1Last, passLast2 = filter2Last;

  StartAgain(c, startDelay);
  Table() = startTable;
  std::memcpy(shaperTable, startShaper, sizeof startShaper);
  echoSettings = startEcho;
  for (int n = 0; n < Passes; ++n) {
    if (n == c.statesSetAt) SetStates();
    keyPass(n);
    ASSERT_EQ(ProcessOneSample(int16_t(bytes[size_t(n)] - 128)), passes[size_t(n)]) << "pass " << n;
  }
  EXPECT_EQ(delay, passDelay);
  EXPECT_EQ(filter1Last, passLast1);
  EXPECT_EQ(filter2Last, passLast2);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PreparedChain,
    testing::Values(
        ChainCase{"farTaps", 3000, 3007, {0, 400, 800, 1200, 1600}, 1000, 0.3, 1, 0},
        ChainCase{"wrapsDuringTheRun", 3000, 2500, {0, 400, 800, 1200, 1600}, 900, 0.3, 1, 28500},
        ChainCase{"tapsZeroOrSixtyFourBack", 2000, 2000, {1936, 2000, 1936, 2000, 1936}, 1000, 0.5, 1, 29990},
        ChainCase{"aTapSixtyThreeBack", 2000, 2000, {1936, 2000, 1937, 2000, 1936}, 1000, 0.5, 1, 29990},
        ChainCase{"tapsPastTheBufferEnd", 100, 29000, {0, 50, 200, 29000, 29950}, 1000, 0.5, 1, 0},
        ChainCase{"delaysBeyondTheBuffer", 40000, 30000, {0, 100, 30000, 40000, 65535}, 1500, 0.9, 1, 10},
        ChainCase{"hugeWeights", 500, 7, {0, 1, 2, 3, 4}, 2000, 1e12, 1, 0},
        ChainCase{"presetOutOfRange", 3000, 3007, {0, 400, 800, 1200, 1600}, 1000, 0.3, 13, 0},
        ChainCase{"smallEchoesAndLargeOnes", 3000, 3007, {0, 400, 800, 1200, 1600}, 1000, 0.3, 1, 0, 97},
        ChainCase{"filtersAndTheGlobalReverberatorOff", 3000, 3007, {0, 400, 800, 1200, 1600}, 900, 0.3, 1, 0, 0, 1 | 4 | 8},
        ChainCase{"distortionsAndThePresetReverberatorOff", 3000, 3007, {0, 400, 800, 1200, 1600}, 900, 0.3, 1, 0, 0, 2 | 16},
        ChainCase{"onlyFilter2AndNearTaps", 2000, 2000, {1936, 2000, 1937, 2000, 1936}, 1100, 0.5, 1, 29990, 0, 1 | 2 | 8},
        // Filter sums that grow through every range the filters' tables
        // cover and beyond (the feedback weight below -1), at a volume
        // that shrinks them; sums on both sides of the tables' edges at a
        // volume whose outputs wrap at 16 bits inside the tables.
        ChainCase{"growingSumsAtVolume300", 3000, 3007, {0, 400, 800, 1200, 1600}, 300, 3.4, 1, 0},
        ChainCase{"sumsAcrossTheTableEdgesAtAVolumeThatWraps", 3000, 3007, {0, 400, 800, 1200, 1600}, 40000, 0.99, 1, 0,
                  0, 0, -1, 10},
        ChainCase{"filter2SumsAcrossTheTableEdgesAtAVolumeThatWraps", 3000, 3007, {0, 400, 800, 1200, 1600}, 40000, 0.99,
                  1, 0, 0, 1 | 2, -1, 10},
        ChainCase{"filter1IntoTheDistortionWithoutFilter2", 3000, 3007, {0, 400, 800, 1200, 1600}, 900, 0.3, 1, 0, 0, 4},
        ChainCase{"filterStatesSetBetweenPasses", 3000, 3007, {0, 400, 800, 1200, 1600}, 900, 0.3, 1, 0, 0, 0, 1234}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
