// The divisions by reciprocals must give the division's bits: the per-mille
// scale for every level and every 32-bit value, the tap term for every decay
// it takes and every small sample. The proofs are in reciprocal.h; the
// per-mille sweeps check it where it is tightest (both ends of the 32-bit
// range, where the reciprocal's error is largest, and the exact quotients
// near 0) and over all 16-bit values for the volumes a preset can hold.
#include <gtest/gtest.h>

#include <cstdint>

#include "audio/reciprocal.h"

namespace {

int16_t Divided(int32_t n, uint16_t level) { return int16_t(uint16_t(uint64_t((int64_t(n) * level) / 1000))); }

// The first value of n (in the order swept) whose scale differs, if any.
bool SweepMatches(uint16_t level, int64_t from, int64_t to, int64_t& failedAt) {
  uint64_t factor = PerMilleFactor(level);
  for (int64_t n = from; n <= to; ++n) {
    if (ScalePerMille(int32_t(n), factor) != Divided(int32_t(n), level)) {
      failedAt = n;
      return false;
    }
  }
  return true;
}

TEST(PerMille, EveryLevelAtBothEndsOfTheRangeAndAroundZero) {
  struct Span {
    int64_t from, to;
  };
  const Span spans[] = {{INT32_MIN, INT32_MIN + 1500}, {-1500, 1500}, {INT32_MAX - 1500, INT32_MAX}};
  for (uint32_t level = 0; level <= 65535; ++level) {
    for (const Span& span : spans) {
      int64_t failedAt = 0;
      ASSERT_TRUE(SweepMatches(uint16_t(level), span.from, span.to, failedAt)) << "level " << level << ", n " << failedAt;
    }
  }
}

TEST(PerMille, EveryPresetVolumeOverEvery16BitValue) {
  for (uint16_t level = 0; level <= 2000; ++level) {
    int64_t failedAt = 0;
    ASSERT_TRUE(SweepMatches(level, INT16_MIN, INT16_MAX, failedAt)) << "level " << level << ", n " << failedAt;
  }
}

TEST(SmallTerm, EveryDecayItTakesOverEverySmallSample) {
  for (int decay = 0; decay <= 200; ++decay) {
    int16_t factor = SmallTermFactor(uint16_t(decay));
    if (factor == 0) continue;
    for (int b = -SmallTermLimit; b <= SmallTermLimit; ++b)
      ASSERT_EQ(SmallTerm(int16_t(b), factor), (b * decay) / 100) << "decay " << decay << ", b " << b;
  }
}

}  // namespace
