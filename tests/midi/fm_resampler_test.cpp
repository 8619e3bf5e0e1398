// The FM path's converter from the chip's 49716 Hz: at each output rate
// (one whose cycle is too long for a row a phase, blended from a grid) a
// tone in the band comes out at its time and level, a tone the output cannot
// carry leaves next to nothing, and skipped silence is the silence processed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/audio/fm_resampler.h"
#include "platform/host/audio/opl_synth.h"

namespace {

constexpr size_t Block = 64;
constexpr size_t Capacity = 4 * Block + 16;

std::vector<int16_t> Tone(double freq, size_t frames, size_t from = 0) {
  std::vector<int16_t> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    double v = 0.5 * std::sin(2 * M_PI * freq * double(from + i) / OplNativeHz);
    s[2 * i] = s[2 * i + 1] = int16_t(std::lround(32767 * v));
  }
  return s;
}

// The whole input in the synthesizer's blocks.
std::vector<AudioFrame> Convert(FmResampler& r, const std::vector<int16_t>& in) {
  std::vector<AudioFrame> out;
  AudioFrame got[Capacity];
  for (size_t b = 0; b + Block <= in.size() / 2; b += Block) {
    size_t n = r.Process(&in[2 * b], Block, got, Capacity);
    out.insert(out.end(), got, got + n);
  }
  return out;
}

class FmResamplerRates : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { r.Configure(OplNativeHz, GetParam(), OplResamplerDesign); }
  FmResampler r;
};

TEST_P(FmResamplerRates, AToneInTheBandComesOutAtItsTimeAndLevel) {
  uint32_t rate = GetParam();
  double lowerHalf = std::min(rate, OplNativeHz) / 2.0;
  for (double freq : {1000.0 * rate / 44100, 0.7 * lowerHalf}) {
    r.Reset();
    std::vector<AudioFrame> out = Convert(r, Tone(freq, OplNativeHz / 2));
    ASSERT_GT(out.size(), size_t(rate / 4));
    double worst = 0;
    // Output frame n is the input at n / rate seconds; the first frames
    // still hold the silence before the input.
    for (size_t n = size_t(rate / 50); n < out.size(); ++n) {
      double want = 0.5 * std::sin(2 * M_PI * freq * double(n) / rate);
      worst = std::max({worst, std::fabs(out[n].left - want), std::fabs(out[n].right - want)});
    }
    EXPECT_LT(worst, 2e-4) << freq << " Hz at " << rate << " Hz";
  }
}

TEST_P(FmResamplerRates, AToneAboveTheOutputsBandLeavesNextToNothing) {
  uint32_t rate = GetParam();
  // Above about 45 kHz the chip's highest tones fold back above the band.
  if (rate - OplNativeHz / 2.0 > 0.45 * rate) GTEST_SKIP() << "nothing the chip makes folds into the band";
  double freq = std::min(24800.0, 0.62 * rate);
  std::vector<AudioFrame> out = Convert(r, Tone(freq, OplNativeHz / 2));
  double peak = 0;
  for (size_t n = size_t(rate / 50); n < out.size(); ++n) peak = std::max(peak, double(std::fabs(out[n].left)));
  EXPECT_LT(peak, 1e-4) << freq << " Hz at " << rate << " Hz";
}

// A tone, silence (processed, or partly skipped), the tone again: the same
// frames, the same count.
TEST_P(FmResamplerRates, SkippedSilenceIsTheSilenceProcessed) {
  const size_t silence = 64 * 97;
  std::vector<int16_t> tone = Tone(3000, 64 * 20), zeros(2 * silence, 0), after = Tone(3000, 64 * 20, 7);
  std::vector<AudioFrame> processed = Convert(r, tone), skipped;
  size_t during = Convert(r, zeros).size();
  std::vector<AudioFrame> end = Convert(r, after);
  processed.insert(processed.end(), end.begin(), end.end());

  FmResampler s;
  s.Configure(OplNativeHz, GetParam(), OplResamplerDesign);
  skipped = Convert(s, tone);
  const size_t before = skipped.size();
  // Enough silence to fill the filter, processed; the rest only counted.
  size_t filled = (2 * s.LookAhead() + Block - 1) / Block * Block;
  std::vector<int16_t> fill(2 * filled, 0);
  size_t skippedDuring = Convert(s, fill).size() + s.SkipSilence(silence - filled);
  end = Convert(s, after);
  skipped.insert(skipped.end(), end.begin(), end.end());

  // After the silence the tone comes out at its own time.
  const double start = 64 * 20 + silence, rate = GetParam();
  double worst = 0;
  size_t checked = 0;
  for (size_t k = before; k < skipped.size(); ++k) {
    double t = double(k + skippedDuring) * OplNativeHz / rate;  // its input time
    if (t < start + 2 * s.LookAhead() || t > start + 64 * 20 - 2 * s.LookAhead()) continue;
    double want = 0.5 * std::sin(2 * M_PI * 3000 * (t - start + 7) / OplNativeHz);
    worst = std::max(worst, double(std::fabs(skipped[k].left - want)));
    ++checked;
  }
  EXPECT_GT(checked, size_t(100));
  EXPECT_LT(worst, 2e-4);
  EXPECT_EQ(skippedDuring, during);
  ASSERT_EQ(skipped.size(), processed.size());
  EXPECT_EQ(std::memcmp(skipped.data(), processed.data(), skipped.size() * sizeof(AudioFrame)), 0);
  // Every input frame is accounted for: the output is behind by the filter's reach only.
  double expected = double(64 * 20 * 2 + silence - r.LookAhead()) * GetParam() / OplNativeHz;
  EXPECT_NEAR(double(processed.size() + during), expected, 1.0);
}

// 44101 Hz: a cycle of 44101 output frames, more phases than rows are made for.
INSTANTIATE_TEST_SUITE_P(Rates, FmResamplerRates, testing::Values(44100u, 22050u, 48000u, 8000u, 96000u, 44101u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

}  // namespace
