// The FM synthesizer behind the chip, driven directly with timed register
// writes: at every output rate each note is heard the same fixed delay after
// the time its key-on was written, whether the chip was sounding, had
// fallen silent long enough to rest, or the output had stood still; and a
// chip that rests gives the very frames of one that runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "platform/host/audio/opl_synth.h"

namespace {

constexpr uint64_t Second = 1000000000ull;

// Output frames at one rate, each rendered at its own machine time.
struct Output {
  uint32_t rate;
  uint64_t frame = 0;     // frames rendered
  uint64_t skipped = 0;   // nanoseconds the output stood still
  std::vector<float> left;

  uint64_t Time(uint64_t n) const { return n * Second / rate + skipped; }
  void Render(uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i, ++frame) left.push_back(OplSynthRender(Time(frame + 1), rate).left);
  }
  void RenderSeconds(double s) { Render(uint64_t(s * rate)); }
};

// Channel 0 as a plain sine at 440 Hz that starts and stops at once.
void SetUpVoice() {
  const uint16_t regs[][2] = {{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xFF},
                              {0x63, 0xFF}, {0x80, 0x0F}, {0x83, 0x0F}, {0xC0, 0x31}, {0xA0, 0x44}};
  for (auto& r : regs) OplSynthWrite(0, r[0], uint8_t(r[1]));
}

void Key(uint64_t at, bool on) { OplSynthWrite(at, 0xB0, on ? 0x32 : 0x12); }

// Frames from `from` to the first one whose level passes a small threshold.
double Delay(const Output& out, uint64_t from) {
  for (size_t i = size_t(from); i < out.left.size(); ++i)
    if (std::fabs(out.left[i]) > 0.005f) return double(i - from);
  return 1e9;
}

class OplSynthTiming : public testing::TestWithParam<uint32_t> {};

TEST_P(OplSynthTiming, EveryNoteKeepsTheSameShortDelay) {
  Output out{GetParam()};
  OplSynthReset();
  SetUpVoice();
  std::vector<double> delays;
  std::vector<const char*> names;
  // A note written at the time of a frame, held for 50 ms.
  auto note = [&](const char* what) {
    uint64_t start = out.frame + 100;
    out.Render(100);
    Key(out.Time(start), true);
    out.RenderSeconds(0.05);
    Key(out.Time(out.frame), false);
    delays.push_back(Delay(out, start));
    names.push_back(what);
  };
  out.RenderSeconds(0.1);
  note("first note");
  out.RenderSeconds(0.2);
  note("before the chip rests");
  out.RenderSeconds(1.5);
  note("after the chip rested");
  out.RenderSeconds(0.2);
  out.skipped += 2 * Second;  // the output stands still for two seconds
  note("after the output stood still");
  // A write takes effect at the chip's next own frame: above its rate that
  // is more than one output frame.
  double tolerance = 1.0 + double(out.rate) / OplNativeHz;
  for (size_t i = 0; i < delays.size(); ++i) {
    EXPECT_LT(delays[i] / out.rate, 0.005) << names[i] << ": " << delays[i] << " frames late";
    EXPECT_NEAR(delays[i], delays[0], tolerance) << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, OplSynthTiming, testing::Values(8000u, 22050u, 44100u, 48000u, 96000u, 192000u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

// ---- rests -----------------------------------------------------------------
//
// A chip that can only be silent rests, and the first write after the rest
// must find the chip and the resampler as if they had run on: the output of
// a render with rests is compared bit for bit with one of a chip that never
// rests.

enum class Sound { Plain, TremoloVibrato, HiHat };

// The writes that make `sound` start at `at`, on a chip still dead.
void StartSound(Sound sound, uint64_t at) {
  if (sound == Sound::HiHat) {
    // Rhythm mode's hi-hat on channel 7's first operator: its phase comes
    // from the noise generator, which runs on through the rest.
    const uint16_t regs[][2] = {{0x31, 0x01}, {0x51, 0x00}, {0x71, 0xF0}, {0x91, 0x0F}, {0xF1, 0x00},
                                {0xA7, 0x80}, {0xB7, 0x09}, {0xA8, 0x60}, {0xB8, 0x0A}, {0xBD, 0x21}};
    for (auto& r : regs) OplSynthWrite(at, r[0], uint8_t(r[1]));
    return;
  }
  uint8_t character = sound == Sound::TremoloVibrato ? 0xE1 : 0x21;  // AM and VIB follow the chip's counters
  const uint16_t regs[][2] = {{0x20, character}, {0x23, character}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF2},
                              {0x63, 0xF2}, {0x80, 0x24}, {0x83, 0x24}, {0xC0, 0x36}, {0xA0, 0x44}, {0xB0, 0x32},
                              {0xBD, 0xC0}};
  for (auto& r : regs) OplSynthWrite(at, r[0], uint8_t(r[1]));
}

struct RestCase {
  const char* name;
  uint32_t rate;
  Sound sound;
  double silence;  // seconds before the sound starts
  bool skip;       // the frames of the rest are skipped, not rendered one by one
};

// The whole render: silence with a few writes that leave the chip dead, the
// sound, its key off, and silence that does not rest (the released operators
// still move). `rests` says whether the chip rested during the silence.
std::vector<float> RenderCase(const RestCase& c, bool allowRest, bool& rested) {
  OplSynthReset();
  OplSynthAllowRest(allowRest);
  Output out{c.rate};
  rested = false;
  OplSynthWrite(0, 0x105, 0x01);  // as the driver starts the chip: OPL3 mode, no four-operator pairs
  OplSynthWrite(0, 0x104, 0x00);
  std::vector<float> frames;
  auto render = [&](uint64_t n) {
    while (n > 0) {
      if (c.skip && OplSynthResting()) {
        uint64_t chunk = std::min<uint64_t>(n, 997);
        OplSynthSkipFrames(chunk);
        out.frame += chunk;
        frames.insert(frames.end(), size_t(chunk), 0.0f);  // a resting chip's frames are silence
        n -= chunk;
        rested = true;
        continue;
      }
      rested = rested || OplSynthResting();
      frames.push_back(OplSynthRender(out.Time(out.frame + 1), c.rate).left);
      ++out.frame;
      --n;
    }
  };
  uint64_t half = uint64_t(c.silence / 2 * c.rate);
  render(half);
  OplSynthWrite(out.Time(out.frame), 0x40, 0x3F);  // writes that cannot sound wake the chip, which rests again
  OplSynthWrite(out.Time(out.frame), 0xE0, 0x02);
  render(half);
  StartSound(c.sound, out.Time(out.frame) + 123456);
  render(c.rate / 2);
  OplSynthWrite(out.Time(out.frame), 0xB0, 0x12);
  OplSynthWrite(out.Time(out.frame), 0xBD, 0xC0);
  render(c.rate / 2);
  OplSynthAllowRest(true);
  return frames;
}

class OplSynthRest : public testing::TestWithParam<RestCase> {};

TEST_P(OplSynthRest, RestingChangesNoFrame) {
  bool rested = false, neverRested = false;
  std::vector<float> reference = RenderCase(GetParam(), false, neverRested);
  std::vector<float> got = RenderCase(GetParam(), true, rested);
  EXPECT_FALSE(neverRested);
  EXPECT_TRUE(rested) << "the dead chip did not rest";
  ASSERT_EQ(got.size(), reference.size());
  size_t sounding = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    sounding += reference[i] != 0.0f;
    ASSERT_EQ(std::memcmp(&got[i], &reference[i], sizeof(float)), 0) << "frame " << i << ": " << got[i] << " against " << reference[i];
  }
  EXPECT_GT(sounding, size_t(GetParam().rate / 10)) << "the sound after the rest was not heard";
}

// Live, a long rest is made good at once (the audio thread is not held up):
// the note after it comes the same short delay after its key-on as offline.
TEST(OplSynthLiveRest, ANoteAfterALongRestKeepsItsDelay) {
  std::vector<double> delays;
  for (bool live : {false, true}) {
    OplSynthReset();
    if (live) OplSynthPrepare(44100);
    Output out{44100};
    out.RenderSeconds(3.0);
    EXPECT_TRUE(OplSynthResting());
    uint64_t start = out.frame + 50;
    StartSound(Sound::Plain, out.Time(start));
    out.RenderSeconds(0.2);
    delays.push_back(Delay(out, start));
  }
  EXPECT_LT(delays[1] / 44100, 0.005) << delays[1] << " frames late";
  EXPECT_EQ(delays[1], delays[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OplSynthRest,
    testing::Values(RestCase{"plain44100", 44100, Sound::Plain, 10.0, false},
                    RestCase{"tremolo48000", 48000, Sound::TremoloVibrato, 10.0, false},
                    RestCase{"hihat22050", 22050, Sound::HiHat, 3.3, false},
                    RestCase{"skippedPlain44100", 44100, Sound::Plain, 10.0, true},
                    RestCase{"skippedTremolo22050", 22050, Sound::TremoloVibrato, 2.7, true},
                    RestCase{"skippedHiHat48000", 48000, Sound::HiHat, 10.0, true}),
    [](const testing::TestParamInfo<RestCase>& info) { return std::string(info.param.name); });

// ---- frames ahead ----------------------------------------------------------
//
// Between two of its blocks the synthesizer can tell the frames its next
// renders will give; taking them at once must leave it as those renders
// would. The render below writes a sound, its key off and a new note, then
// the machine's time jumps to just under the catch-up lag and from there
// runs a nanosecond a frame faster than the output, so that a catch-up
// falls due among the frames ahead. Each render's time: one output period
// on, in whole nanoseconds.

constexpr uint64_t CatchUpLag = 50000000;  // the synthesizer catches up beyond this

struct AheadRun {
  std::vector<AudioFrame> frames;
  uint64_t taken = 0;  // frames taken ahead
};

AheadRun RenderAhead(uint32_t rate, bool ahead) {
  OplSynthReset();
  OplSynthWrite(0, 0x105, 0x01);
  OplSynthWrite(0, 0x104, 0x00);
  uint64_t step = Second / rate, jumpAt = rate * 6 / 10, jump = CatchUpLag - 100;
  auto time = [&](uint64_t n) {
    return n * Second / rate + (n >= jumpAt ? jump + (n - jumpAt) : 0);
  };
  struct Write {
    uint64_t frame;
    uint16_t index;
    uint8_t value;
  };
  const Write writes[] = {{rate * 3 / 10, 0xB0, 0x12}, {rate * 3 / 10, 0x20 + 1, 0x21}, {rate * 3 / 10, 0x23 + 1, 0x21},
                          {rate * 3 / 10, 0x43 + 1, 0x00}, {rate * 3 / 10, 0x63 + 1, 0xF4}, {rate * 3 / 10, 0xA1, 0x80},
                          {rate * 3 / 10, 0xB1, 0x2D}, {jumpAt, 0xB1, 0x0D}};
  StartSound(Sound::TremoloVibrato, 1000);
  AheadRun run;
  uint64_t end = rate, frame = 0;
  size_t next = 0;
  AudioFrame buffer[1024];
  int turn = 0;
  while (frame < end) {
    while (next < std::size(writes) && writes[next].frame == frame) {
      OplSynthWrite(time(frame), writes[next].index, writes[next].value);
      ++next;
    }
    run.frames.push_back(OplSynthRender(time(frame + 1), rate));
    ++frame;
    if (!ahead) continue;
    size_t k = OplSynthFramesAhead(time(frame), step + 1, rate, buffer, std::size(buffer));
    // Not past the next write or the jump; all of them, one, or half.
    uint64_t until = std::min(next < std::size(writes) ? writes[next].frame : end, frame < jumpAt ? jumpAt : end);
    size_t take = std::min<uint64_t>({turn % 3 == 0 ? k : turn % 3 == 1 ? std::min<size_t>(k, 1) : k / 2, until - frame});
    ++turn;
    run.frames.insert(run.frames.end(), buffer, buffer + take);
    OplSynthTakeAhead(take);
    frame += take;
    run.taken += take;
  }
  return run;
}

class OplSynthAhead : public testing::TestWithParam<uint32_t> {};

TEST_P(OplSynthAhead, FramesTakenAheadAreTheRendersToCome) {
  uint32_t rate = GetParam();
  AheadRun reference = RenderAhead(rate, false);
  AheadRun got = RenderAhead(rate, true);
  ASSERT_EQ(got.frames.size(), reference.frames.size());
  EXPECT_GT(got.taken, reference.frames.size() / 3) << "few frames were told ahead";
  size_t sounding = 0;
  for (size_t i = 0; i < got.frames.size(); ++i) {
    sounding += reference.frames[i].left != 0.0f;
    ASSERT_EQ(std::memcmp(&got.frames[i], &reference.frames[i], sizeof(AudioFrame)), 0) << "frame " << i;
  }
  EXPECT_GT(sounding, size_t(rate / 2));
}

INSTANTIATE_TEST_SUITE_P(Rates, OplSynthAhead, testing::Values(8000u, 22050u, 44100u, 48000u, 96000u, 192000u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

}  // namespace
