// The FM chip's sound: pitch of a note, silence after its release.
#include <atomic>
#include <cmath>
#include <thread>

#include "midi_fixture.h"
#include "platform/machine/clock.h"
#include "platform/devices/opl3.h"

namespace {

// Plays notes through the driver and checks the samples the FM chip gives back for pitch, level
// and timing. Notes are written at the current machine time, and Render then moves the clock on
// one output period per frame, so clock and sound advance in step. Some tests break that step on
// purpose: the clock jumps, nobody renders, or a second thread renders while notes are written.
constexpr double OutRate = 44100.0;

// One frame at 44100 Hz lasts 22675.7 ns, rounded here to 22676. The clock moves before the frame
// is taken.
std::vector<float> Render(size_t frames) {
  std::vector<float> left;
  left.reserve(frames);
  for (size_t i = 0; i < frames; ++i) {
    AdvanceClockTo(MachineNanos() + 22676);
    left.push_back(OplRenderFrame().left);
  }
  return left;
}

// Needs from < to <= v.size(): nothing is clamped, and an empty range would divide by zero.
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
  // The first and last of n crossings span n - 1 periods. Without two crossings the result is 0,
  // whose logarithm fails the pitch checks.
  if (count < 2) return 0;
  return double(count - 1) * OutRate / double(last - first);
}

class OplSound : public MidiTest {};

TEST_F(OplSound, NoteSoundsAtItsPitchAndFallsSilentAfterRelease) {
  Boot();
  NoteOn(0, 69, 127);  // A above middle C
  auto sound = Render(22050);
  double hz = ZeroCrossingHz(sound, 4410, 22050);
  // Twelve times log2 is the distance in semitones, so about 415 to 466 Hz passes.
  EXPECT_NEAR(12 * std::log2(hz / 440.0), 0.0, 1.0) << hz << " Hz";
  EXPECT_GT(Rms(sound, 4410, 22050), 0.01);
  NoteOff(0, 69, 0);
  auto after = Render(44100);
  EXPECT_LT(Rms(after, 22050, 44100), 1e-4);
}

// The first frame from `from` on whose level passes a small threshold.
size_t Onset(const std::vector<float>& v, size_t from) {
  for (size_t i = from; i < v.size(); ++i)
    if (std::fabs(v[i]) > 0.002f) return i;
  return v.size();
}

TEST_F(OplSound, WritesTakeEffectAtTheMachineTimeTheyWereMade) {
  Boot();
  std::vector<float> out;
  std::vector<size_t> onsets;
  for (size_t start : {size_t(1000), size_t(6000), size_t(11000)}) {
    auto quiet = Render(start - out.size());
    out.insert(out.end(), quiet.begin(), quiet.end());
    NoteOn(0, 69, 127);
    auto note = Render(3000);
    out.insert(out.end(), note.begin(), note.end());
    QuickRelease(VoiceChannel[0]);
    // Cleared by hand so that voice 0 counts as free for the next note.
    voices[0].active = false;
    auto tail = Render(1500);
    out.insert(out.end(), tail.begin(), tail.end());
    onsets.push_back(Onset(out, start));
  }
  for (size_t i = 0; i < onsets.size(); ++i) {
    // Onset searches from the start and so cannot return less; a note never heard gives 4500 and
    // fails.
    size_t latency = onsets[i] - (i == 0 ? 1000 : i == 1 ? 6000 : 11000);
    EXPECT_LT(latency, 100u) << "note " << i;
    EXPECT_NEAR(double(latency), double(onsets[0] - 1000), 2.0) << "every note keeps the same latency";
  }
}

TEST_F(OplSound, OutputThatStoodStillCatchesUpWithTheMachine) {
  Boot();
  Render(100);
  AdvanceClockTo(MachineNanos() + 2000000000ull);  // two seconds pass without output
  NoteOn(0, 69, 127);
  auto out = Render(4410);
  EXPECT_LT(Onset(out, 0), 200u) << "the note is heard at once, not two seconds late";
}

TEST_F(OplSound, WritesNobodyRenderedKeepTheirEndState) {
  Boot();
  // Far more writes than the queue holds, with no output meanwhile.
  for (int i = 0; i < 400; ++i) {
    NoteOn(0, uint8_t(30 + i % 40), 127);
    NoteOff(0, uint8_t(30 + i % 40), 0);
  }
  NoteOn(0, 69, 127);
  auto out = Render(22050);
  double hz = ZeroCrossingHz(out, 4410, 22050);
  EXPECT_NEAR(12 * std::log2(hz / 440.0), 0.0, 1.0) << hz << " Hz";
}

// Only the audio thread touches peak until join, so it needs no atomic; the wait for 44100 frames
// makes sure enough was rendered.
TEST_F(OplSound, AudioThreadRendersWhileTheMachineWrites) {
  Boot();
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};
  float peak = 0;
  std::thread audio([&] {
    while (!stop) {
      float v = std::fabs(OplRenderFrame().left);
      if (v > peak) peak = v;
      ++frames;
    }
  });
  for (int i = 0; i < 300 && frames < 20000000; ++i) {
    NoteOn(uint8_t(i % 4), uint8_t(40 + i % 30), 100);
    AdvanceClockTo(MachineNanos() + 1000000);
    if (i % 3 == 0) NoteOff(uint8_t(i % 4), uint8_t(40 + i % 30), 0);
  }
  while (frames < 44100) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_GT(peak, 0.01f) << "the notes were heard";
}

}  // namespace
