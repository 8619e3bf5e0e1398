// Conversions between the 6-byte real and double.
#include "audio/real6.h"

#include <bit>
#include <cmath>

namespace {

using real6::ExponentBias;
using real6::MantissaBits;
constexpr uint64_t HiddenBit = uint64_t(1) << MantissaBits;
constexpr uint64_t MantissaMask = HiddenBit - 1;

Real6 Pack(bool negative, int exponent, uint64_t mantissa) {
  Real6 r;
  r.bytes[0] = uint8_t(exponent);
  for (int i = 1; i <= 4; ++i) r.bytes[i] = uint8_t(mantissa >> (8 * (i - 1)));
  r.bytes[5] = uint8_t(((mantissa >> 32) & 0x7F) | (negative ? 0x80 : 0));
  return r;
}

}  // namespace

Real6 DoubleToReal6(double v) {
  if (std::isnan(v) || v == 0.0) return Pack(false, 0, 0);
  bool negative = std::signbit(v);
  if (std::isinf(v)) return Pack(negative, 255, MantissaMask);
  int exp2 = 0;
  double fraction = std::frexp(std::fabs(v), &exp2);  // in [0.5, 1)
  // 40 significant bits including the hidden one; scaling by a power of two
  // is exact, so nearbyint does the only rounding (ties to even).
  auto significand = uint64_t(std::nearbyint(std::ldexp(fraction, MantissaBits + 1)));
  int e = exp2 - 1 + ExponentBias;
  if (significand == HiddenBit << 1) {
    significand = HiddenBit;
    ++e;
  }
  if (e < 1) return Pack(false, 0, 0);
  if (e > 255) return Pack(negative, 255, MantissaMask);
  return Pack(negative, e, significand & MantissaMask);
}
