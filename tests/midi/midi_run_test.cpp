// zul33 playing a song offline: the note is heard at its pitch through the
// card's output, and silence follows the song's end and the stop key.
#include <cmath>

#include "midi_fixture.h"

namespace {

constexpr uint32_t Rate = 44100;

// The left channel of a 16-bit stereo output file.
std::vector<double> LeftChannel(const std::string& path) {
  Bytes data = WavData(path);
  std::vector<double> left;
  for (size_t i = 0; i + 3 < data.size(); i += 4) left.push_back(int16_t(data[i] | data[i + 1] << 8) / 32768.0);
  return left;
}

double Rms(const std::vector<double>& v, double from, double to) {
  size_t a = size_t(from * Rate), b = std::min(v.size(), size_t(to * Rate));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += v[i] * v[i];
  return b > a ? std::sqrt(sum / double(b - a)) : -1;
}

double PitchHz(const std::vector<double>& v, double from, double to) {
  size_t a = size_t(from * Rate), b = std::min(v.size(), size_t(to * Rate));
  size_t first = 0, last = 0, count = 0;
  for (size_t i = a + 1; i < b; ++i) {
    if (v[i - 1] < 0 && v[i] >= 0) {
      if (count++ == 0) first = i;
      last = i;
    }
  }
  return count > 1 ? double(count - 1) * Rate / double(last - first) : 0;
}

// Division 96, tempo 500000 (192 ticks a second): A above middle C held for
// the given ticks, then the end of the song.
Bytes OneNoteSong(uint16_t ticks) {
  return Song(0, 1, 96, {Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x45, 0x7F,
                                uint8_t(0x80 | ticks >> 7), uint8_t(ticks & 0x7F), 0x80, 0x45, 0x00, 0x00,
                                0xFF, 0x2F, 0x00})});
}

class MidiRun : public MidiTest {
 protected:
  std::vector<double> Play(const Bytes& song, const std::string& keys = "") {
    std::string dir = MakeTempDir("midirun");
    WriteHeardSongFiles(dir);
    WriteFileBytes(dir + "/SONG.MID", song);
    WriteWav8(dir + "/in.wav", Bytes(3 * Rate, 128), Rate);
    std::string args = " --screen=none --in in.wav --out out.wav -mSONG.MID";
    if (!keys.empty()) {
      WriteFileBytes(dir + "/keys.txt", Bytes(keys.begin(), keys.end()));
      args += " --keys=keys.txt";
    }
    std::string out;
    int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "'" + args + " 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    return LeftChannel(dir + "/out.wav");
  }
};

TEST_F(MidiRun, NoteIsHeardAtItsPitchAndSilenceFollowsTheSongsEnd) {
  auto out = Play(OneNoteSong(192));  // one second
  ASSERT_GE(out.size(), 3 * Rate - 10);
  EXPECT_GT(Rms(out, 0.2, 0.9), 0.01);
  double hz = PitchHz(out, 0.2, 0.9);
  EXPECT_NEAR(12 * std::log2(hz / 440.0), 0.0, 1.0) << hz << " Hz";
  EXPECT_LT(Rms(out, 2.0, 3.0), 1e-3);
}

TEST_F(MidiRun, StopKeySilencesTheSong) {
  auto out = Play(OneNoteSong(192 * 10), "1.0 tap RBracket\n");
  EXPECT_GT(Rms(out, 0.2, 0.9), 0.01);
  EXPECT_LT(Rms(out, 2.0, 3.0), 1e-3);
}

}  // namespace
