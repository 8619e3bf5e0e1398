// Offline renders that must stay the same bit for bit: fixed inputs through
// the shipped configuration and the benchmark one (every stage on), with and
// without key scripts that change volumes, switches, presets, the delay
// buffer, the two global effects and the calculations, and with a song on
// the FM chip: from the start, after a long silence, muted, and opened and
// muted again by keys. Line output, DSP output, float output, the last screen and
// the saved configuration are compared with digests of known good renders.
#include <gtest/gtest.h>

#include <ostream>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- SHA-256 ---------------------------------------------------------------

std::string Sha256(const Bytes& data) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes m = data;
  uint64_t bits = uint64_t(data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(m[block + 4 * i]) << 24 | uint32_t(m[block + 4 * i + 1]) << 16 |
             uint32_t(m[block + 4 * i + 2]) << 8 | m[block + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  char hex[65];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return hex;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- inputs ----------------------------------------------------------------

void PutLe(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A 16-bit PCM WAV file of interleaved samples.
void WriteWav16(const std::string& path, const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  Bytes out = {'R', 'I', 'F', 'F'};
  PutLe(out, uint32_t(36 + 2 * samples.size()), 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
  PutLe(out, 16, 4), PutLe(out, 1, 2), PutLe(out, channels, 2), PutLe(out, rate, 4);
  PutLe(out, rate * 2 * channels, 4), PutLe(out, 2 * channels, 2), PutLe(out, 16, 2);
  for (char c : std::string("data")) out.push_back(uint8_t(c));
  PutLe(out, uint32_t(2 * samples.size()), 4);
  for (int16_t s : samples) PutLe(out, uint16_t(s), 2);
  WriteFileBytes(path, out);
}

// Decaying plucked notes over a little noise, loud enough to drive every
// stage, from a fixed pseudo-random sequence.
std::vector<int16_t> Guitar(size_t frames, uint16_t channels, uint32_t rate) {
  static const double notes[] = {130.8, 164.8, 196.0, 261.6, 98.0, 146.8};
  uint32_t seed = 12345;
  std::vector<int16_t> out;
  for (size_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    size_t note = size_t(t / 0.35);
    double age = t - 0.35 * double(note);
    double v = 0.6 * std::exp(-4 * age) * std::sin(2 * M_PI * notes[note % 6] * t);
    for (uint16_t c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      double noise = (double(seed >> 16) / 65536.0 - 0.5) * 0.1;
      out.push_back(int16_t(std::lround(32767 * std::clamp(v * (c ? 0.8 : 1.0) + noise, -1.0, 1.0))));
    }
  }
  return out;
}

// Every key the tests press goes down while no other is held and comes up
// before the next pass of the key commands, so each acts exactly once.
std::string Taps(const std::vector<std::string>& keys, double start, double step) {
  std::string script;
  char line[64];
  for (size_t i = 0; i < keys.size(); ++i) {
    double t = start + step * double(i);
    std::snprintf(line, sizeof line, "%.2f down %s\n%.2f up %s\n", t, keys[i].c_str(), t + 0.04, keys[i].c_str());
    script += line;
  }
  return script;
}

// The presets values view (for comma and full stop), preset 2, both global
// effects off and on, one preset and all presets calculated, the delay buffer
// cleared, mixer volumes up and down at two cursor positions, the line into
// the input mixer off and on, a gain doubled, the meter off and on, preset 1.
const std::vector<std::string> allKeys = {
    "F", "F2", "Space", "Enter", "Comma", "B", "S", "C", "X", "X", "9", "9", "U",
    "Period", "A", "A", "Space", "F1", "Enter", "Z", "S", "B"};

// Taps the key commands cannot miss: a pass sees each key held, the next
// one comes after it is up again.
std::string SlowTaps(const std::vector<std::string>& keys, double start) {
  std::string script;
  char line[64];
  for (size_t i = 0; i < keys.size(); ++i) {
    double t = start + 0.3 * double(i);
    std::snprintf(line, sizeof line, "%.2f down %s\n%.2f up %s\n", t, keys[i].c_str(), t + 0.15, keys[i].c_str());
    script += line;
  }
  return script;
}

// With the volume cursor on the MIDI volume's left channel: both channels up
// two steps from 0.3 s on, both down to 0 again from 3.0 s on.
const std::string openThenMuteFm = SlowTaps({"S", "S", "C", "S", "S"}, 0.3) + SlowTaps({"X", "X", "Z", "X", "X"}, 3.0);

// ---- renders ---------------------------------------------------------------

enum class Config { Shipped, Bench };

// The song on the FM chip: none; the scale with the MIDI volume up, stopped
// with "]" near the end; the scale at the configuration's own MIDI volume
// (muted in the benchmark one); two notes after ten seconds of silence.
enum class Song { None, Scale, ScaleAsConfigured, Late };

struct RenderCase {
  const char* name;
  Config config;
  uint16_t channels;
  uint32_t rate;
  double seconds;
  bool withKeys;
  Song song;
  bool asFloat;    // --out-format=float
  const char* tail;
  const char* moreKeys;  // a key script of its own, after the taps of withKeys; it
                         // starts with the volume cursor on the MIDI volume
  // SHA-256 of the line output's data, the DSP output's data, the screen
  // dump and the saved configuration.
  std::array<const char*, 4> digests;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

std::string BinaryDir() { return ZUL_BINARY_DIR; }

void PrepareFolder(const std::string& dir, const RenderCase& c) {
  WriteFileBytes(dir + "/FM.DAT", ReadFileBytes(BinaryDir() + "/data/FM.DAT"));
  if (c.config == Config::Shipped) {
    WriteFileBytes(dir + "/zul33.cfg", ReadFileBytes(BinaryDir() + "/data/zul33.cfg"));
  } else {
    ASSERT_EQ(RunCommand("'" + BinaryDir() + "/make_bench_cfg' '" + dir + "/zul33.cfg'"), 0);
  }
  if (c.song == Song::Scale) {
    Bytes cfg = ReadFileBytes(dir + "/zul33.cfg");
    ASSERT_EQ(cfg.size(), 12204u);
    cfg[6 + 8] = cfg[6 + 9] = 0xF8;  // MIDI volume
    WriteFileBytes(dir + "/zul33.cfg", cfg);
  }
  if (c.song == Song::Scale || c.song == Song::ScaleAsConfigured)
    WriteFileBytes(dir + "/SONG.MID", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-c-major-scale.mid"));
  if (c.song == Song::Late) {
    // One track at 96 ticks a beat and 120 beats a minute: C and E, half a
    // second each, after 1920 ticks of nothing.
    const Bytes track = {0x8F, 0x00, 0x90, 0x3C, 0x7F, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x40,
                         0x7F, 0x60, 0x80, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    Bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    song.insert(song.end(), track.begin(), track.end());
    WriteFileBytes(dir + "/SONG.MID", song);
  }
  WriteWav16(dir + "/in.wav", Guitar(size_t(c.seconds * c.rate), c.channels, c.rate), c.channels, c.rate);
  std::string script;
  if (c.withKeys) script += Taps(allKeys, 0.10, 0.12);
  if (c.song == Song::Scale) script += Taps({"RBracket"}, c.seconds - 0.6, 0.1);
  if (c.moreKeys) {
    script += c.moreKeys;
    Bytes cfg = ReadFileBytes(dir + "/zul33.cfg");
    cfg[3] = 9;  // the volume cursor
    WriteFileBytes(dir + "/zul33.cfg", cfg);
  }
  WriteFileBytes(dir + "/keys.txt", Bytes(script.begin(), script.end()));
}

class BitIdentity : public testing::TestWithParam<RenderCase> {};

TEST_P(BitIdentity, RenderMatchesTheKnownDigests) {
  const RenderCase& c = GetParam();
  std::string dir = MakeTempDir(std::string("bits-") + c.name);
  PrepareFolder(dir, c);
  std::string args = " --screen=none --in=in.wav --out=out.wav --out-dac=dac.wav --screen-dump=screen.txt --keys=keys.txt";
  if (c.asFloat) args += " --out-format=float";
  if (c.tail) args += std::string(" --tail=") + c.tail;
  if (c.song != Song::None) args += " -mSONG.MID";
  std::string output;
  ASSERT_EQ(RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "'" + args + " 2>&1", &output), 0) << output;
  const char* what[4] = {"line output", "DSP output", "screen dump", "saved configuration"};
  std::string got[4] = {Sha256(WavData(dir + "/out.wav")), Sha256(WavData(dir + "/dac.wav")),
                        Sha256(ReadFileBytes(dir + "/screen.txt")), Sha256(ReadFileBytes(dir + "/zul33.cfg"))};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.digests[size_t(i)]) << what[i] << " of " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Renders, BitIdentity,
    testing::Values(
        RenderCase{"shipped", Config::Shipped, 1, 44100, 2.0, false, Song::None, false, nullptr, nullptr, 
                   {"8eecb4e2d44fad48c248868adee3e3d4daa96ffa4c80f51fc2691ee5c3e5388f",
                    "49a69a01b6de72ef093c7c1b901cbe29a7fdc3c63dbf24335c30bc0e35e01427",
                    "c82ebb9e2cff04a87e1b27eb0b5d204bc0c84b312875c4a9bc0af28734087fb7",
                    "5f514b1a5d643be1a27663e457336fa822a02a71256b556e01c6f51b7691a999"}},
        RenderCase{"shippedkeys", Config::Shipped, 1, 44100, 3.0, true, Song::None, false, nullptr, nullptr, 
                   {"6e2c323d0756ede3848f17267c7a405284691e0f2bad6f4b0db71f927ee96199",
                    "4bce2a02f8fb8d2e250459056450a6b1f2eed8846f9382046c5bc6bc6545a7d9",
                    "c00282f431595d2f331e6bc217508dd41b11608913bf1f9bba831ae9e36dd48c",
                    "a32c4f317b6d96c51b865896aa41fe5771041fadc6e550b2f457042315bf7df3"}},
        RenderCase{"shippedfloat", Config::Shipped, 1, 44100, 3.0, true, Song::None, true, nullptr, nullptr, 
                   {"8c427d6b6030aabb743082963fe1ac6558198aba28d32a6f9ac8055d826e8a92",
                    "4bce2a02f8fb8d2e250459056450a6b1f2eed8846f9382046c5bc6bc6545a7d9",
                    "c00282f431595d2f331e6bc217508dd41b11608913bf1f9bba831ae9e36dd48c",
                    "a32c4f317b6d96c51b865896aa41fe5771041fadc6e550b2f457042315bf7df3"}},
        RenderCase{"bench", Config::Bench, 1, 44100, 2.0, false, Song::None, false, nullptr, nullptr, 
                   {"a522f53c3cf8398586bb5acafeb13db7e46fcff04dc37ee9a28e98bf79da90d6",
                    "9d07ec1fdbb3b77f48e86a29a30786f9a738a20cbea0ffb911a9b8be60f877e9",
                    "7c81a1215651edbc9eeba150af8cbe6956165a2f7d0eda5518f836544b61b3f9",
                    "c00483aca28aba068edc705b45d48e7d0209eb567607d0de5c85f3a088388432"}},
        RenderCase{"benchfloat", Config::Bench, 1, 44100, 2.0, false, Song::None, true, nullptr, nullptr, 
                   {"c46761260ab3a4342a4d249e37722e9b91b3f67bb23730f9d227038d9098857b",
                    "9d07ec1fdbb3b77f48e86a29a30786f9a738a20cbea0ffb911a9b8be60f877e9",
                    "7c81a1215651edbc9eeba150af8cbe6956165a2f7d0eda5518f836544b61b3f9",
                    "c00483aca28aba068edc705b45d48e7d0209eb567607d0de5c85f3a088388432"}},
        RenderCase{"benchkeys", Config::Bench, 1, 44100, 3.0, true, Song::None, false, nullptr, nullptr, 
                   {"ebd1d73d5611e663003943000eb4db4224c80ce24c4d5cef47de03b674251bdd",
                    "650b86ec27aa656ef962b329849c9ce08d44b7fdf4f53847122380b5db56b37c",
                    "642a63b97288b07732dfc08422e149461f1086925e18260df5fcf2bc7108014c",
                    "3f3aeb9bf77b18900505824cd47bcf51e7c18bcdfd2d6df63d12000895427820"}},
        RenderCase{"benchsong", Config::Bench, 2, 22050, 2.5, true, Song::Scale, false, "0.5", nullptr, 
                   {"51234b79e5ee8edbcffc1ddab3b50dc440bac5c87800cf1ef65cae4d5791864a",
                    "f8efc8dfd0acf91a0394c2759e6e2dfd0e250db208718f34f986d0d2e92b6ff8",
                    "2fcb46a8358e762d0b54f8a4fb42fd97cb9d0adba01d8c6036b95f5555042f83",
                    "c763131f5df8ff7c33174eec9cf1b0b0ebc5a1450892970a27865dfdc1ece363"}},
        RenderCase{"benchsongfloat", Config::Bench, 2, 22050, 2.5, false, Song::Scale, true, "0.5", nullptr, 
                   {"2f5dd7430f55f09b2a8bcddc1c50034f19bcc7b3d9a041847a17794f770af408",
                    "a45fb1910ee688153f92732ff9d57f4c266509bbe308feef99baf15e7cda7404",
                    "6272f38895f228912c2f0d034b50befec8863923be66163eb3cfc8f7ac92367e",
                    "37561ff3c3699c8bc92346776179e65822cab0e2bb7d8691fca7737b856a70b8"}},
        // The FM chip rests through the silence before the song, muted, and
        // muted and opened by keys while the song plays.
        RenderCase{"shippedlatesong", Config::Shipped, 1, 22050, 11.5, false, Song::Late, false, nullptr, nullptr,
                   {"caf16c34fc30b381849d41ded9557d4e0bc3a6ff83798bbca56f087aaf180fdc",
                    "a812b1e02c713a084c87f6c112b767f08c5fadec61f9b205b6113788652bf5f4",
                    "ac11b9c0f69269d1e88cd01bc9fd59d200a738c60cdcdff178652700d4bfb163",
                    "5f514b1a5d643be1a27663e457336fa822a02a71256b556e01c6f51b7691a999"}},
        RenderCase{"benchmutedsong", Config::Bench, 1, 22050, 3.0, false, Song::ScaleAsConfigured, false, nullptr, nullptr,
                   {"97111b2ee2e80844779c154bb7d8f68ee404f6e4d857858f1cae0b9573652b44",
                    "c65b498cfdc615e817b6b85d80810d68b6b35ce9f4d6a3470c3376c93af567b6",
                    "45967a74bfd5b6807dbaf730134a020aadc647badfc53eadc1866126621e82bf",
                    "c00483aca28aba068edc705b45d48e7d0209eb567607d0de5c85f3a088388432"}},
        RenderCase{"benchfmopened", Config::Bench, 1, 22050, 5.0, false, Song::ScaleAsConfigured, false, nullptr,
                   openThenMuteFm.c_str(), 
                   {"eb38f6b730d60db595495b2aabcfa5d351caab69d94693f18a7c6c9bd3ec8451",
                    "d8bfa89ca85234ff653e7a5d2401903f481d7f369cd2309d0d506e06e58776d4",
                    "ad4a37844a353a0e1b3a19f7d9079e9a90af2a6c779144e9ec089675426eb446",
                    "6052f0ac1689b102caa126ac903929101f4f7dd69e98f259d5c38e888a1c74c9"}}),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

}  // namespace
