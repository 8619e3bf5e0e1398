// The 6-byte real of the filter coefficients: exponent byte biased by 129,
// 39 mantissa bits with a hidden leading 1, sign in the top bit of byte 5.
// Every such value is exactly a double, so reading is exact; storing rounds
// to the nearest representable value.
#pragma once
#include <bit>
#include <cstdint>

#include "platform/devices/rounding.h"

struct Real6 {
  uint8_t bytes[6];
};

namespace real6 {
constexpr int MantissaBits = 39;
constexpr int ExponentBias = 129;
constexpr int DoubleBias = 1023;
}  // namespace real6

// Exponent 0 reads 0 whatever the other bytes hold. Inline, as the filters
// of the effect chain read their weights for every sample.
inline double Real6ToDouble(const Real6& r) {
  int e = r.bytes[0];
  if (e == 0) return 0.0;
  uint64_t m = 0;
  for (int i = 1; i <= 4; ++i) m |= uint64_t(r.bytes[i]) << (8 * (i - 1));
  m |= uint64_t(r.bytes[5] & 0x7F) << 32;
  uint64_t sign = uint64_t(r.bytes[5] >> 7) << 63;
  // Same hidden-bit form as a double: only exponent bias and mantissa width
  // differ, so the bits are moved across without any arithmetic.
  uint64_t exponent = uint64_t(e - real6::ExponentBias + real6::DoubleBias) << 52;
  return std::bit_cast<double>(sign | exponent | (m << (52 - real6::MantissaBits)));
}
// Rounds to nearest (ties to even). Zero, NaN and magnitudes below the
// smallest 6-byte real (2^-128) store 0; magnitudes that round above the
// largest store the largest value with the sign kept.
Real6 DoubleToReal6(double v);

// Round of the real arithmetic: nearest integer, halves away from zero, as a
// 32-bit integer. Values beyond the 32-bit range saturate; NaN gives 0.
// Inline, as the filters of the effect chain call it for every sample.
inline int32_t RoundReal(double v) {
  if (!(v > -2147483648.5 && v < 2147483647.5)) return v > 0 ? INT32_MAX : (v < 0 ? INT32_MIN : 0);
  return int32_t(RoundHalfAway(v));
}

// RoundReal(v) for |v| < 2^30 from int64_t(2 * v) alone: with t that
// truncation, v lies in [t/2, (t+1)/2) for t > 0, in ((t-1)/2, t/2] for
// t < 0 and in (-1/2, 1/2) for t = 0, and each of those intervals rounds,
// halves away from zero, to one integer: (t + 1) / 2 rounded down for
// t >= 0, (t - 1) / 2 rounded up for t <= 0. A filter that works on twice
// its sum (every weight doubled, which is exact) rounds with one truncation.
constexpr int32_t RoundRealFromTwice(int64_t t) { return int32_t(t >= 0 ? (t + 1) / 2 : -((1 - t) / 2)); }
