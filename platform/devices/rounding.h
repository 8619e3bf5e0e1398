// Rounding of audio values to integers, inline for the per-sample paths.
#pragma once
#include <cmath>
#include <cstdint>

// Nearest integer, halves away from zero, for |v| below 2^62. Adding the
// largest double below one half, with the sign of v, and truncating: the sum
// reaches the next integer exactly when v's fraction is at least one half.
// One addition and a conversion, without a library call or a branch on the
// value; results downstream wait on it.
inline int64_t RoundHalfAway(double v) {
  constexpr double BelowHalf = 0.49999999999999994;
  return int64_t(v + std::copysign(BelowHalf, v));
}

// std::lround(v) limited to lo..hi; NaN gives lo. The analogue path and the
// file output round every sample with it.
inline int RoundClamped(double v, int lo, int hi) {
  v = v >= lo ? v : lo;  // NaN too
  v = v <= hi ? v : hi;
  return int(RoundHalfAway(v));
}

// RoundClamped in the forms of max, min and a 32-bit truncation, for bounds
// within 32 bits: the same results, and block loops using it vectorise.
[[gnu::always_inline]] inline int RoundClampedInLoop(double v, int lo, int hi) {
  constexpr double BelowHalf = 0.49999999999999994;
  v = v > lo ? v : lo;  // NaN too
  v = v < hi ? v : hi;
  return int32_t(v + std::copysign(BelowHalf, v));
}

// RoundClampedInLoop(double(v), -128, 127) in float arithmetic, so that a
// block loop rounds eight values a vector instead of four: the same result
// for every float v, NaN and infinities included (checked over all 2^32 of
// them). Within these bounds the sum with the largest float below one half
// is exact or rounds to a float on the same side of the next integer. The
// builtin: std::copysign's float overload is a call that is not inlined into
// a loop compiled with other options (ZUL_ROUNDING_LOOP), and the loop would
// not vectorise.
[[gnu::always_inline]] inline int RoundClampedByteInLoop(float v) {
  constexpr float BelowHalf = 0.49999997f;
  v = v > -128.0f ? v : -128.0f;  // NaN too
  v = v < 127.0f ? v : 127.0f;
  return int32_t(v + __builtin_copysignf(BelowHalf, v));
}

// For block loops that round with RoundClampedInLoop: cloned for AVX2 and the
// plain instruction set, picked at load time; GCC also computes both arms of
// each clamp so that the loop vectorises (no code reads the processor's
// floating-point exception flags). Clang vectorises such loops as they are.
#if defined(__GNUC__) && !defined(__clang__)
#define ZUL_ROUNDING_LOOP gnu::target_clones("avx2", "default"), gnu::optimize("no-trapping-math")
#else
#define ZUL_ROUNDING_LOOP gnu::target_clones("avx2", "default")
#endif
