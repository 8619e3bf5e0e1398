// The 6-byte real of the filter coefficients: exponent byte biased by 129,
// 39 mantissa bits with a hidden leading 1, sign in the top bit of byte 5.
// Every such value is exactly a double, so reading is exact; storing rounds
// to the nearest representable value.
#pragma once
#include <cstdint>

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
int32_t RoundReal(double v);
