// The shipped defaults: the preset source tool and the zul33.cfg the build
// makes from data/presets.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "config/config_file.h"
#include "support/test_machine.h"
#include "textview/text_store.h"

namespace {

const std::string tool = std::string(ZUL_BINARY_DIR) + "/make_zul30cfg";

uint16_t Word(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | (v[at + 1] << 8)); }

// Runs the tool on `source` in a fresh folder; the output file's bytes (empty
// when none was written) and the tool's messages.
int MakeV30(const std::string& tag, const std::string& source, std::vector<uint8_t>& bytes, std::string& errors) {
  std::string dir = MakeTempDir(tag);
  std::FILE* f = std::fopen((dir + "/presets.txt").c_str(), "w");
  std::fputs(source.c_str(), f);
  std::fclose(f);
  int status = RunCommand("cd '" + dir + "' && '" + tool + "' presets.txt out.cfg 2>&1", &errors);
  bytes = ReadFileBytes(dir + "/out.cfg");
  return status;
}

std::string AllPresets(const std::string& extra = "") {
  std::string s = "[defaults]\ncomp.volume = 900\nrev.delay = 3000\n";
  for (int p = 1; p <= 12; ++p) s += "[preset " + std::to_string(p) + "] name " + std::to_string(p) + "\n";
  return s + extra;
}

TEST(PresetSourceTool, WritesParametersAndMixerAtTheirPlaces) {
  std::vector<uint8_t> v;
  std::string errors;
  std::string source = AllPresets("dist = on   # a comment\ndist.level1 = 200\nrev.volume = 2000\n");
  ASSERT_EQ(MakeV30("tool-ok", source, v, errors), 0) << errors;
  ASSERT_EQ(v.size(), 2061u);
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(Word(v, 45 + 56 * p + 2 * 3), 900) << "defaults reach preset " << p + 1;
    EXPECT_EQ(Word(v, 45 + 56 * p + 2 * 15), 3000);
  }
  EXPECT_EQ(Word(v, 45 + 56 * 11 + 2 * 7), 65535) << "the last preset's own lines";
  EXPECT_EQ(Word(v, 45 + 56 * 11 + 2 * 8), 200);
  EXPECT_EQ(Word(v, 45 + 56 * 11 + 2 * 27), 2000) << "row 28 of preset 12, the block's last word";
  EXPECT_EQ(Word(v, 45 + 56 * 10 + 2 * 7), 0);
  const uint8_t* mixer = v.data() + 5;
  EXPECT_EQ(mixer[20], 255) << "line left into the left input mixer";
}

TEST(PresetSourceTool, RefusesBadSourcesAndWritesNothing) {
  struct Case {
    const char* source;
    const char* message;
  };
  const std::string none;
  const Case cases[] = {
      {"[preset 1]\ncomp.levle1 = 3\n", "presets.txt:2: unknown parameter \"comp.levle1\""},
      {"[preset 1]\ncomp.level1 = 10\n", "presets.txt:2: comp.level1 must be a whole number from 0 to 9"},
      {"[preset 1]\ncomp.level2 = 9\n", "presets.txt:2: comp.level2 must be a whole number from 10 to 1000"},
      {"[preset 1]\nrev.delay = -5\n", "presets.txt:2: rev.delay must be a whole number from 0 to 5000"},
      {"[preset 1]\nrev.delay = 99999999\n", "presets.txt:2: rev.delay must be a whole number from 0 to 5000"},
      {"[preset 1]\ncomp = 65535\n", "presets.txt:2: comp must be on or off"},
      {"[preset 1]\ncomp on\n", "presets.txt:2: expected name = value"},
      {"comp = on\n", "presets.txt:1: a value outside [defaults] or [preset N]"},
      {"[preset 13]\n", "presets.txt:1: expected [defaults] or [preset N] with N from 1 to 12"},
      {"[preset 1]\n[preset 1]\n", "presets.txt:2: preset 1 given twice"},
      {"[preset 1]\n[defaults]\n", "presets.txt:2: [defaults] must come first"},
      {"[preset 1]\n[preset 2]\n", "presets.txt: preset 3 is missing"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v;
    std::string errors;
    EXPECT_EQ(MakeV30("tool-bad", c.source, v, errors), 1) << c.source;
    EXPECT_EQ(errors, std::string(c.message) + "\n") << c.source;
    EXPECT_TRUE(v.empty()) << c.source;
  }
}

// The default zul33.cfg that run.sh installs (built by the ALL target).
class ShippedConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = ReadFileBytes(std::string(ZUL_BINARY_DIR) + "/data/zul33.cfg");
    ASSERT_EQ(cfg.size(), 12204u) << "build the default_config target first";
  }
  uint16_t Param(int preset, int row) const { return Word(cfg, 46 + 56 * (preset - 1) + 2 * (row - 1)); }
  std::vector<uint8_t> cfg;
};

TEST_F(ShippedConfig, MixerGivesSoundAtOnce) {
  const uint8_t* m = cfg.data() + 6;
  for (int i : {0, 1, 6, 7, 12, 13}) EXPECT_GE(m[i], 0xC0) << "master, voice, line byte " << i;
  for (int i : {8, 9}) EXPECT_GE(m[i], 0x80) << "MIDI byte " << i;
  for (int i : {2, 3, 4, 5}) EXPECT_EQ(m[i], 0x80) << "tone byte " << i;
  EXPECT_EQ(m[20], 255) << "line left into the left input mixer";
  for (int i : {16, 17, 18, 19, 22, 32, 33, 34, 35, 36}) EXPECT_NE(m[i], 255) << "switch byte " << i;
  for (int i : {23, 31, 37, 38}) EXPECT_EQ(m[i], 1) << "gain byte " << i;
}

// The first preset passes the guitar unchanged; every reverberating preset
// feeds back less than it takes in, so its echoes die away.
TEST_F(ShippedConfig, PresetsStartCleanAndEchoesDie) {
  for (int row : {1, 5, 8, 12, 15}) EXPECT_EQ(Param(1, row), 0) << "preset 1 switch row " << row;
  int reverberating = 0;
  for (int p = 1; p <= 12; ++p) {
    if (Param(p, 15) != 65535) continue;
    ++reverberating;
    uint32_t taps = 0;
    for (int i = 0; i < 5; ++i) taps += Param(p, 19 + 2 * i);
    EXPECT_LT(taps * Param(p, 17), 10000u) << "preset " << p << " feeds back at or above unity";
  }
  EXPECT_GE(reverberating, 3);
  EXPECT_EQ(cfg[1], 1);
}

// Each shipped preset through the effect chain at the live rate: half a
// second of a 220 Hz tone at a guitar's level, then silence. The first
// preset passes it unchanged, every preset is clearly audible, and every
// echo has died away a second after the tone stopped.
TEST_F(ShippedConfig, PresetsSoundAndFallSilent) {
  static int16_t delay[delayLength];
  PresetParams params[PresetCount];
  PresetTable tables[PresetCount];
  uint8_t pages[1024];
  delayBuffer = delay;
  presetParams = params;
  for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
  codePageTables = pages;
  UnpackConfig(cfg.data());
  const int rate = 44100, toneEnd = rate / 2, end = 2 * rate, quietFrom = toneEnd + rate;
  for (int p = 1; p <= PresetCount; ++p) {
    currentPreset = uint8_t(p);
    for (auto& s : delay) s = 0;
    writeIndex = 0;
    filter1Last = filter2Last = 0;
    double energy = 0;
    int changed = 0, loudestTail = 0;
    for (int i = 0; i < end; ++i) {
      int16_t in = i < toneEnd ? int16_t(std::lround(40 * std::sin(2 * std::numbers::pi * 220 * i / rate))) : 0;
      int16_t out = ProcessOneSample(in);
      if (i < toneEnd) energy += double(out) * out;
      changed += out != in;
      if (i >= quietFrom) loudestTail = std::max(loudestTail, std::abs(int(out)));
    }
    double rms = std::sqrt(energy / toneEnd);
    if (p == 1) {
      EXPECT_EQ(changed, 0) << "preset 1 changed the signal";
    }
    EXPECT_GE(rms, 15) << "preset " << p << " is too quiet";
    EXPECT_LE(loudestTail, 2) << "preset " << p << " still sounds a second after the tone";
  }
  delayBuffer = nullptr;
  presetParams = nullptr;
  for (auto& table : presetTables) table = nullptr;
  codePageTables = nullptr;
}

// What run.sh sets up for a new user: the shipped FM.DAT and zul33.cfg in
// an empty folder. zul33 starts there, the guitar comes out at its own level
// through preset 1, and the configuration it writes back at the end is the
// one it read.
TEST_F(ShippedConfig, FreshInstallationPlaysAtOnce) {
  std::string dir = MakeTempDir("fresh");
  WriteFileBytes(dir + "/zul33.cfg", cfg);
  WriteFileBytes(dir + "/FM.DAT", ReadFileBytes(std::string(ZUL_BINARY_DIR) + "/data/FM.DAT"));
  std::vector<uint8_t> tone(22050);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = uint8_t(128 + std::lround(40 * std::sin(2 * std::numbers::pi * 220 * double(i) / 44100)));
  WriteWav8(dir + "/in.wav", tone, 44100);
  std::string output;
  int status = RunCommand("cd '" + dir + "' && " + ZUL33_BIN + " --in=in.wav --out=out.wav --screen=none --keys=none",
                          &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), cfg);
  std::vector<uint8_t> out = WavData(dir + "/out.wav");  // 16-bit stereo frames
  int peak = 0;
  for (size_t i = 0; i + 1 < out.size(); i += 4) peak = std::max(peak, std::abs(int(int16_t(out[i] | (out[i + 1] << 8)))));
  EXPECT_GT(peak, 40 * 256 * 8 / 10) << "the tone is not heard at its level";
  EXPECT_LT(peak, 40 * 256 * 12 / 10);
}

}  // namespace
