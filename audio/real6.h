// The 6-byte real of the filter coefficients: exponent byte biased by 129,
// 39 mantissa bits with a hidden leading 1, sign in the top bit of byte 5.
// Every such value is exactly a double, so reading is exact; storing rounds
// to the nearest representable value.
#pragma once
#include <cstdint>
#include <climits>

struct Real6 {
  uint8_t bytes[6];
};

// Exponent 0 reads 0 whatever the other bytes hold.
double Real6ToDouble(const Real6& r);
// Rounds to nearest (ties to even). Zero, NaN and magnitudes below the
// smallest 6-byte real (2^-128) store 0; magnitudes that round above the
// largest store the largest value with the sign kept.
Real6 DoubleToReal6(double v);

// Round of the real arithmetic: nearest integer, halves away from zero, as a
// 32-bit integer. Values beyond the 32-bit range saturate; NaN gives 0.
// Inline, as the filters of the effect chain call it for every sample.
inline int32_t RoundReal(double v) {
  if (!(v > -2147483648.5 && v < 2147483647.5)) return v > 0 ? INT32_MAX : (v < 0 ? INT32_MIN : 0);
  auto t = int64_t(v);             // towards zero
  double fraction = v - double(t);  // exact in this range
  if (fraction >= 0.5) ++t;
  if (fraction <= -0.5) --t;
  return int32_t(t);
}
