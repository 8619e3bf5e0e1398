// The whole program offline: a key script opens the presets values panel,
// switches the compressor of preset 1 on, recalculates it with ",", moves to
// preset 2 and turns the global reverberator on. The saved configuration,
// the last screen and every output sample are checked, and a second run
// must give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

constexpr uint32_t Rate = 8000;
constexpr int Samples = 36000;  // longer than the delay buffer, so its index wraps
constexpr size_t MixerAt = 6, ParamsAt = 46, TablesAt = 718, EchoAt = 11154;

void PutWord(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

size_t ParamAt(int preset, int row) { return ParamsAt + 56 * (preset - 1) + 2 * (row - 1); }

// Help view; preset 1: compressor off, Level 1 0, Level 2 128, Volume 500,
// so its curve once calculated halves every magnitude; preset 2: every stage
// off, Period 1234; global reverberator: one tap on the previous sample at 50 %.
std::vector<uint8_t> StartConfig() {
  std::vector<uint8_t> cfg = UnityConfig();
  cfg[0] = 1;
  PutWord(cfg, ParamAt(1, 3), 128);
  PutWord(cfg, ParamAt(1, 4), 500);
  PutWord(cfg, ParamAt(2, 6), 1234);
  PutWord(cfg, EchoAt + 0, 1);     // delay
  PutWord(cfg, EchoAt + 2, 50);    // decay
  PutWord(cfg, EchoAt + 4, 0);     // tap 1 delay
  PutWord(cfg, EchoAt + 6, 100);   // tap 1 decay
  PutWord(cfg, EchoAt + 24, 1000); // volume
  return cfg;
}

// A held Ctrl keeps passes running every two ticks, so Up is held over more
// than two ticks to meet one; a second Ctrl+Up on a switch that is on changes
// nothing. The other keys go down while no key is held, so a pass sees them at
// once, and come up before the next pass could run.
const char* const keyScript =
    "0.20 down F\n0.24 up F\n"
    "0.50 down Ctrl\n0.70 down Up\n0.84 up Up\n0.90 up Ctrl\n"
    "1.00 down Comma\n1.04 up Comma\n"
    "2.00 down F2\n2.04 up F2\n"
    "3.00 down Enter\n3.04 up Enter\n";

// Never 0 or +-1, so halving always changes a sample.
std::vector<uint8_t> InputSamples() {
  std::vector<uint8_t> in(Samples);
  for (int i = 0; i < Samples; ++i) in[i] = uint8_t(128 + (20 + (i * 7) % 80) * (i % 2 ? 1 : -1));
  return in;
}

struct RunResult {
  int status;
  std::string output;
  std::vector<uint8_t> dac, out, cfg, screen;
};

RunResult RunOnce(const std::string& tag) {
  std::string dir = MakeTempDir(tag);
  WriteFileBytes(dir + "/FM.DAT", std::vector<uint8_t>(1408, 0));
  WriteFileBytes(dir + "/zul33.cfg", StartConfig());
  WriteWav8(dir + "/guitar.wav", InputSamples(), Rate);
  WriteFileBytes(dir + "/script.txt", std::vector<uint8_t>(keyScript, keyScript + std::string(keyScript).size()));
  RunResult r;
  r.status = RunCommand("cd '" + dir + "' && " + ZUL33_BIN +
                            " --in=guitar.wav --out=out.wav --out-dac=dac.wav --keys=script.txt"
                            " --screen=none --screen-dump=screen.txt 2>&1",
                        &r.output);
  r.dac = WavData(dir + "/dac.wav");
  r.out = ReadFileBytes(dir + "/out.wav");
  r.cfg = ReadFileBytes(dir + "/zul33.cfg");
  r.screen = ReadFileBytes(dir + "/screen.txt");
  return r;
}

// The chain as the run must have used it: all stages off, then preset 1's
// halving compressor from sample a, all off again from b (preset 2), and the
// global reverberator from c.
std::vector<uint8_t> ExpectedOutput(const std::vector<uint8_t>& in, int a, int b, int c) {
  std::vector<int16_t> buffer(30000, 0);
  uint16_t writeIndex = 0;
  std::vector<uint8_t> out(in.size());
  for (int i = 0; i < int(in.size()); ++i) {
    int x = int(in[i]) - 128;
    if (i >= a && i < b) x = x < 0 ? -(-x / 2) : x / 2;
    if (i >= c) {
      uint16_t r = writeIndex >= 1 ? uint16_t(writeIndex - 1) : uint16_t(writeIndex - 1 + 30000);
      int16_t s = int16_t(buffer[r] * 100 / 100);
      x = int16_t(x + s * 50 / 100);
    }
    buffer[writeIndex] = int16_t(x);
    writeIndex = writeIndex == 29999 ? 0 : uint16_t(writeIndex + 1);
    x = x > 127 ? 127 : x < -128 ? -128 : x;
    out[i] = uint8_t(x + 128);
  }
  return out;
}

int FirstIndex(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out, int from, bool equal) {
  for (int i = from; i < int(out.size()); ++i)
    if ((in[i] == out[i]) == equal) return i;
  return int(out.size());
}

std::vector<std::string> Lines(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::istringstream s(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::string AttrHex(const std::vector<std::string>& lines, int row, int column) {
  return lines.at(26 + row).substr(2 * column, 2);
}

class ConsoleRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { first = new RunResult(RunOnce("console-run")); }
  static void TearDownTestSuite() { delete first; }
  static RunResult* first;
};
RunResult* ConsoleRun::first = nullptr;

TEST_F(ConsoleRun, EndsInOrderAndSavesWhatTheKeysChanged) {
  ASSERT_EQ(first->status, 0) << first->output;
  EXPECT_NE(first->output.find("Thanks... Byete..."), std::string::npos);
  std::vector<uint8_t> expected = StartConfig();
  expected[0] = 2;  // presets values view
  expected[1] = 2;  // preset 2
  expected[5] = 1;  // global reverberator on
  PutWord(expected, ParamAt(1, 1), 65535);
  expected[TablesAt] = 1;  // preset 1's compressor, recalculated
  for (int j = 1; j <= 128; ++j) PutWord(expected, TablesAt + 1 + 2 * (j - 1), uint16_t(j / 2));
  ASSERT_EQ(first->cfg.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(first->cfg[i], expected[i]) << "byte " << i;
  EXPECT_EQ(expected[MixerAt + 20], 255) << "the mixer record goes back unchanged";
}

TEST_F(ConsoleRun, OutputFollowsTheKeysFromTheirSamplesOn) {
  ASSERT_EQ(first->status, 0) << first->output;
  std::vector<uint8_t> in = InputSamples();
  ASSERT_EQ(first->dac.size(), in.size());
  int a = FirstIndex(in, first->dac, 0, false);
  int b = FirstIndex(in, first->dac, a, true);
  int c = FirstIndex(in, first->dac, b, false);
  // Script times count from the machine's start, samples from the main
  // loop's: start-up's own delays lie between. Each change takes effect at
  // the pass that sees its key, right after the key goes down.
  EXPECT_GT(a, int(0.90 * Rate));
  EXPECT_LE(a, int(1.00 * Rate));
  EXPECT_NEAR(b - a, 1.00 * Rate, 0.01 * Rate);
  EXPECT_NEAR(c - b, 1.00 * Rate, 0.01 * Rate);
  std::vector<uint8_t> expected = ExpectedOutput(in, a, b, c);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(first->dac[i], expected[i]) << "sample " << i;
}

TEST_F(ConsoleRun, LastScreenShowsPresetTwoOnThePresetsValuesPanel) {
  ASSERT_EQ(first->status, 0) << first->output;
  std::vector<std::string> lines = Lines(first->screen);
  ASSERT_GE(lines.size(), 51u);
  EXPECT_NE(lines[6].find("Presets Values"), std::string::npos);
  EXPECT_NE(lines[13].find("Period       1234"), std::string::npos) << lines[13];
  EXPECT_NE(lines[8].find("Compressor    Off  Reverberator   Off"), std::string::npos) << lines[8];
  EXPECT_EQ(AttrHex(lines, 8, 34), "0A") << "the cursor stays on row 1";
  EXPECT_EQ(AttrHex(lines, 8, 37), "0A");
  EXPECT_EQ(AttrHex(lines, 13, 37), "08");
  EXPECT_EQ(AttrHex(lines, 1, 25), "0A") << "preset 2";
  EXPECT_EQ(AttrHex(lines, 1, 22), "08");
  EXPECT_EQ(AttrHex(lines, 1, 20), "08") << "global distortion off";
  EXPECT_EQ(AttrHex(lines, 1, 58), "0A") << "global reverberator on";
  EXPECT_NE(lines[24].find("No MIDI file"), std::string::npos);
}

TEST_F(ConsoleRun, ASecondRunGivesTheSameBytes) {
  RunResult second = RunOnce("console-run-again");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.dac, first->dac);
  EXPECT_EQ(second.out, first->out);
  EXPECT_EQ(second.cfg, first->cfg);
  EXPECT_EQ(second.screen, first->screen);
}

}  // namespace
