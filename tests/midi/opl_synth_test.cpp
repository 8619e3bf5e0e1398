// The FM synthesizer behind the chip, driven directly with timed register
// writes: at every output rate each note is heard the same fixed delay after
// the time its key-on was written, whether the chip was sounding, had
// fallen silent long enough to rest, or the output had stood still.
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
