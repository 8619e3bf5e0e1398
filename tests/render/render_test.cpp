// Offline renders of zul33 through a pass-through preset: what --out and
// --out-dac hold, unity transparency, the mixer's routing and volumes as the
// chain and the line output hear them, the tail, and repeatability.
#include <gtest/gtest.h>

#include <ostream>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/test_machine.h"

namespace {

constexpr size_t MixerOffset = 6;  // the mixer record inside zul33.cfg

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// A run folder whose zul33.cfg is the unity one with some mixer bytes changed.
std::string Folder(const std::string& tag, const std::vector<std::pair<int, uint8_t>>& mixer = {}) {
  std::string dir = MakeRunFolder(tag);
  std::vector<uint8_t> cfg = UnityConfig();
  for (auto [index, value] : mixer) cfg[MixerOffset + size_t(index)] = value;
  WriteFileBytes(dir + "/zul33.cfg", cfg);
  return dir;
}

int Render(const std::string& dir, const std::string& args, std::string* output = nullptr) {
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --screen=none " + args + " 2>&1", &out);
  if (output) *output = out;
  return status;
}

// The 16-bit stereo frames of a WAV file's data.
std::vector<std::pair<int16_t, int16_t>> Stereo16(const std::string& path) {
  std::vector<uint8_t> data = WavData(path);
  std::vector<std::pair<int16_t, int16_t>> frames(data.size() / 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].first = int16_t(data[4 * i] | (data[4 * i + 1] << 8));
    frames[i].second = int16_t(data[4 * i + 2] | (data[4 * i + 3] << 8));
  }
  return frames;
}

// A stereo 16-bit PCM WAV file of the given frames.
void WriteWavStereo16(const std::string& path, const std::vector<std::pair<int16_t, int16_t>>& frames) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  uint32_t size = uint32_t(frames.size() * 4);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + size, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
  put(16, 4), put(1, 2), put(2, 2), put(8000, 4), put(32000, 4), put(4, 2), put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(size, 4);
  for (auto [l, r] : frames) put(uint16_t(l), 2), put(uint16_t(r), 2);
  WriteFileBytes(path, out);
}

TEST(Unity, InputReachesTheAdcAndTheDacReachesTheOutputUnchanged) {
  std::string dir = Folder("unity");
  auto input = RandomBytes(12000, 7);
  WriteWav8(dir + "/in.wav", input);
  ASSERT_EQ(Render(dir, "--in in.wav --out out.wav --out-dac dac.wav"), 0);
  EXPECT_EQ(WavData(dir + "/dac.wav"), input) << "the DSP's bytes are the input, byte for byte";
  auto frames = Stereo16(dir + "/out.wav");
  ASSERT_EQ(frames.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    int16_t expected = int16_t((input[i] - 128) * 256);
    ASSERT_EQ(frames[i].first, expected) << "frame " << i;
    ASSERT_EQ(frames[i].second, expected) << "frame " << i;
  }
}

TEST(Unity, FloatOutputCarriesTheSameLevels) {
  std::string dir = Folder("unityfloat");
  auto input = RandomBytes(3000, 8);
  WriteWav8(dir + "/in.wav", input);
  ASSERT_EQ(Render(dir, "--in in.wav --out out.wav --out-format=float"), 0);
  std::vector<uint8_t> data = WavData(dir + "/out.wav");
  ASSERT_EQ(data.size(), input.size() * 8);
  for (size_t i = 0; i < input.size(); ++i) {
    float left, right;
    std::memcpy(&left, &data[8 * i], 4);
    std::memcpy(&right, &data[8 * i + 4], 4);
    ASSERT_EQ(left, (input[i] - 128) / 128.0f) << "frame " << i;
    ASSERT_EQ(right, left);
  }
}

// A change to the unity mixer and what reaches the chain (the DSP's bytes)
// and the line output, for a random 8-bit input x.
struct MixerCase {
  const char* name;
  std::vector<std::pair<int, uint8_t>> mixer;
  bool chainHearsInput;  // else the chain hears silence (every byte 128)
  bool outputCarriesDac; // else the line output is silent
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const MixerCase& c, std::ostream* os) { *os << c.name; }

class MixerPaths : public testing::TestWithParam<MixerCase> {};

TEST_P(MixerPaths, ReachTheChainAndTheOutputAsTheRegistersSay) {
  const MixerCase& c = GetParam();
  std::string dir = Folder(c.name, c.mixer);
  auto input = RandomBytes(4000, 9);
  WriteWav8(dir + "/in.wav", input);
  ASSERT_EQ(Render(dir, "--in in.wav --out out.wav --out-dac dac.wav"), 0);
  std::vector<uint8_t> dac = WavData(dir + "/dac.wav");
  EXPECT_EQ(dac, c.chainHearsInput ? input : std::vector<uint8_t>(input.size(), 128));
  auto frames = Stereo16(dir + "/out.wav");
  ASSERT_EQ(frames.size(), dac.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    int16_t expected = c.outputCarriesDac ? int16_t((dac[i] - 128) * 256) : 0;
    ASSERT_EQ(frames[i].first, expected) << "frame " << i;
    ASSERT_EQ(frames[i].second, expected) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Render, MixerPaths,
    testing::Values(MixerCase{"lineleftoff", {{20, 0}}, false, true},
                    MixerCase{"linevolume0", {{12, 0}, {13, 0}}, false, true},
                    MixerCase{"lineleftvolume0", {{12, 0}}, false, true},
                    MixerCase{"linerightonly", {{20, 0}, {21, 255}}, true, true},  // mono input: both channels
                    MixerCase{"master0", {{0, 0}, {1, 0}}, true, false},
                    MixerCase{"voice0", {{6, 0}, {7, 0}}, true, false},
                    MixerCase{"linelowbitsignored", {{12, 0xFF}, {13, 0xFF}, {0, 0xFF}, {1, 0xFF}}, true, true},
                    MixerCase{"micswitchonly", {{20, 0}, {22, 255}, {14, 0xF8}}, false, true}),
    [](const testing::TestParamInfo<MixerCase>& info) { return std::string(info.param.name); });

TEST(MixerPathsOffline, StereoInputFeedsEachLineChannel) {
  // Left carries a ramp, right its mirror; only line right feeds the ADC.
  std::string dir = Folder("stereo", {{20, 0}, {21, 255}});
  std::vector<std::pair<int16_t, int16_t>> frames;
  std::vector<uint8_t> right;
  for (int i = 0; i < 2000; ++i) {
    int l = (i % 200) - 100, r = -l;
    frames.push_back({int16_t(l * 256), int16_t(r * 256)});
    right.push_back(uint8_t(r + 128));
  }
  WriteWavStereo16(dir + "/in.wav", frames);
  ASSERT_EQ(Render(dir, "--in in.wav --out-dac dac.wav"), 0);
  EXPECT_EQ(WavData(dir + "/dac.wav"), right);
}

TEST(MixerPathsOffline, MicInputReachesTheChainOnlyThroughTheMicSwitch) {
  auto input = RandomBytes(2000, 10);
  std::string micOnly = Folder("mic", {{20, 0}, {22, 255}, {14, 0xF8}});
  WriteWav8(micOnly + "/in.wav", input);
  ASSERT_EQ(Render(micOnly, "--in in.wav --input=mic --out-dac dac.wav"), 0);
  EXPECT_EQ(WavData(micOnly + "/dac.wav"), input);
  std::string lineOnly = Folder("micline");
  WriteWav8(lineOnly + "/in.wav", input);
  ASSERT_EQ(Render(lineOnly, "--in in.wav --input=mic --out-dac dac.wav"), 0);
  EXPECT_EQ(WavData(lineOnly + "/dac.wav"), std::vector<uint8_t>(input.size(), 128));
}

// A song on the FM chip (the shipped bank) with MIDI at 0 dB and the line
// switched off: the chain hears the FM chip only through the MIDI switches
// of the left input mixer, while the line output carries it either way.
TEST(MixerPathsOffline, MidiIntoTheLeftInputIsWhatTheChainHears) {
  for (bool routed : {true, false}) {
    SCOPED_TRACE(routed ? "MIDI into the left input" : "MIDI switches off");
    std::vector<std::pair<int, uint8_t>> mixer = {{8, 0xF8}, {9, 0xF8}, {20, 0}};
    if (routed) mixer.insert(mixer.end(), {{16, 255}, {17, 255}});
    std::string dir = Folder(routed ? "midiin" : "midinotin", mixer);
    WriteFileBytes(dir + "/FM.DAT", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/data/FM.DAT"));
    WriteFileBytes(dir + "/song.mid",
                   ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-all-gm-sounds.mid"));
    WriteWav8(dir + "/in.wav", std::vector<uint8_t>(22050 * 2, 128), 22050);
    ASSERT_EQ(Render(dir, "-msong.mid --in in.wav --out out.wav --out-dac dac.wav"), 0);
    std::vector<uint8_t> dac = WavData(dir + "/dac.wav");
    size_t heard = size_t(std::count_if(dac.begin(), dac.end(), [](uint8_t b) { return b != 128; }));
    if (routed) {
      EXPECT_GT(heard, dac.size() / 2) << "the chain should hear the song";
    } else {
      EXPECT_EQ(heard, 0u);
    }
    auto frames = Stereo16(dir + "/out.wav");
    size_t loud = size_t(std::count_if(frames.begin(), frames.end(), [](auto f) { return std::abs(f.first) > 256; }));
    EXPECT_GT(loud, frames.size() / 4) << "the line output carries the song through the MIDI volume";
  }
}

TEST(RenderLength, TailAddsSilenceAfterTheInput) {
  std::string dir = Folder("tail");
  auto input = RandomBytes(800, 11);
  WriteWav8(dir + "/in.wav", input);
  ASSERT_EQ(Render(dir, "--in in.wav --out out.wav --out-dac dac.wav --tail=0.5"), 0);
  std::vector<uint8_t> expected = input;
  expected.resize(input.size() + 4000, 128);  // 0.5 s at 8000 Hz
  EXPECT_EQ(WavData(dir + "/dac.wav"), expected);
  EXPECT_EQ(Stereo16(dir + "/out.wav").size(), expected.size());
}

TEST(RenderRepeat, SameRenderTwiceGivesTheSameBytes) {
  // Tone and gains away from flat, so the filters run too.
  std::vector<std::pair<int, uint8_t>> mixer = {{2, 0xF0}, {3, 0x00}, {4, 0x30}, {5, 0xC0}, {37, 2}, {0, 0xD8}};
  auto input = RandomBytes(6000, 12);
  std::vector<std::vector<uint8_t>> outs;
  for (int run = 0; run < 2; ++run) {
    std::string dir = Folder("repeat", mixer);
    WriteWav8(dir + "/in.wav", input);
    ASSERT_EQ(Render(dir, "--in in.wav --out out.wav"), 0);
    outs.push_back(WavData(dir + "/out.wav"));
  }
  ASSERT_EQ(outs[0].size(), input.size() * 4);
  EXPECT_EQ(outs[0], outs[1]);
}

struct BadOptions {
  const char* name;
  const char* args;
  const char* message;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const BadOptions& c, std::ostream* os) { *os << c.name; }

class RenderRefusals : public testing::TestWithParam<BadOptions> {};

TEST_P(RenderRefusals, SayWhyAndWriteNothing) {
  std::string dir = Folder(GetParam().name);
  WriteWav8(dir + "/in.wav", RandomBytes(100, 1));
  std::string output;
  EXPECT_EQ(Render(dir, GetParam().args, &output), 1);
  EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
  EXPECT_TRUE(ReadFileBytes(dir + "/out.wav").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Render, RenderRefusals,
    testing::Values(BadOptions{"outnoin", "--out out.wav", "--out and --out-dac need --in"},
                    BadOptions{"badaudio", "--audio=pulse", "--audio: expects auto, jack, pipewire, alsa"},
                    BadOptions{"badformat", "--in in.wav --out out.wav --out-format=pcm8", "pcm16 or float"},
                    BadOptions{"missingin", "--in nothere.wav --out out.wav", "cannot read nothere.wav"}),
    [](const testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.name); });

// --rate offline: the DSP runs at its own rate (its bytes count at that
// rate), the line output comes back at the input's rate, frame for frame,
// and through a pass-through preset it is the input again.
TEST(RenderRate, TheDspRunsAtTheRateAskedAndTheOutputAtTheInputsRate) {
  std::string dir = Folder("rate");
  std::vector<uint8_t> in(8000);  // one second of a slow sine at 8000 Hz
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(128 + std::lround(90 * std::sin(2 * M_PI * 100 * double(i) / 8000)));
  WriteWav8(dir + "/in.wav", in);
  std::string output;
  ASSERT_EQ(Render(dir, "--in in.wav --out out.wav --out-dac dac.wav --rate=16000", &output), 0) << output;
  std::vector<uint8_t> dac = WavData(dir + "/dac.wav");
  EXPECT_NEAR(double(dac.size()), 16000.0, 300.0) << "the DSP took 16000 samples a second";
  std::vector<std::pair<int16_t, int16_t>> out = Stereo16(dir + "/out.wav");
  ASSERT_EQ(out.size(), in.size()) << "the line output at the input's rate";
  double worst = 0;
  for (size_t i = 100; i + 100 < in.size(); ++i)
    worst = std::max(worst, std::abs(out[i].first / 256.0 - (int(in[i]) - 128)));
  EXPECT_LT(worst, 4.0) << "the input again, converted there and back";
  // The same run gives the same bytes.
  std::vector<uint8_t> first = ReadFileBytes(dir + "/out.wav");
  ASSERT_EQ(Render(dir, "--in in.wav --out out.wav --rate=16000", &output), 0) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/out.wav"), first);
}

}  // namespace
