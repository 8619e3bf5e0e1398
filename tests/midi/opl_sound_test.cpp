// The FM chip's sound: pitch of a note, silence after its release.
#include <cmath>

#include "midi_fixture.h"
#include "platform/clock.h"
#include "platform/opl3.h"

namespace {

constexpr double OutRate = 44100.0;

std::vector<float> Render(size_t frames) {
  std::vector<float> left;
  left.reserve(frames);
  for (size_t i = 0; i < frames; ++i) {
    AdvanceClockTo(MachineNanos() + 22676);
    left.push_back(OplRenderFrame().left);
  }
  return left;
}

double Rms(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

// Frequency from the rising zero crossings between two indices.
double ZeroCrossingHz(const std::vector<float>& v, size_t from, size_t to) {
  size_t first = 0, last = 0, count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (v[i - 1] < 0 && v[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  return double(count - 1) * OutRate / double(last - first);
}

class OplSound : public MidiTest {};

TEST_F(OplSound, NoteSoundsAtItsPitchAndFallsSilentAfterRelease) {
  Boot();
  NoteOn(0, 69, 127);  // A above middle C
  auto sound = Render(22050);
  double hz = ZeroCrossingHz(sound, 4410, 22050);
  EXPECT_NEAR(12 * std::log2(hz / 440.0), 0.0, 1.0) << hz << " Hz";
  EXPECT_GT(Rms(sound, 4410, 22050), 0.01);
  NoteOff(0, 69, 0);
  auto after = Render(44100);
  EXPECT_LT(Rms(after, 22050, 44100), 1e-4);
}

}  // namespace
