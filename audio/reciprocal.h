// Divisions of the effect chain by a constant, as multiplications by a
// fixed-point reciprocal worked out when the settings change.
//
// Scaling by a per-mille level: (n * level) div 1000, low 16 bits.
//
// factor = floor(level * 2^47 / 1000) + 1 exceeds level * 2^47 / 1000 by e,
// 0 < e <= 1, so n * factor / 2^47 = n * level / 1000 + n * e / 2^47, and
// for |n| <= 2^31 the extra term lies in (0, 2^-16] (n > 0) or [-2^-16, 0)
// (n < 0). A quotient's fraction is a multiple of 1/1000, so the extra term
// never carries it across an integer: the floor of n * factor / 2^47 is the
// floor of n * level / 1000, which is the truncated quotient for n >= 0 and
// one below it for n < 0 (an exact quotient included, as the term is never
// 0 there). The low 16 bits of that floor are bits 47..62 of the product,
// which its low 64 bits hold whatever its sign.
#pragma once
#include <cstdint>

inline uint64_t PerMilleFactor(uint16_t level) { return (uint64_t(level) << 47) / 1000 + 1; }

// Low16((int64_t(n) * level) / 1000) for every 32-bit n, with factor from
// PerMilleFactor(level).
[[gnu::always_inline]] inline int16_t ScalePerMille(int32_t n, uint64_t factor) {
  uint64_t product = uint64_t(int64_t(n)) * factor;
  return int16_t(uint16_t((product >> 47) + (n < 0 ? 1 : 0)));
}

// A reverberator tap's term (b * decay) div 100 for a small sample b, in 16
// bits: with factor = floor(decay * 2^15 / 100) + 1 (decay 1 to 99, so it
// fits), b * factor / 2^15 exceeds b * decay / 100 by b * e / 2^15, 0 < e <= 1,
// which stays below 1/100 in magnitude for |b| <= SmallTermLimit, so its floor
// is the truncated quotient for b >= 0 and one below it for b < 0, as above.
// The high half of 2b times factor is that floor; in this form the terms of
// sixteen samples take one vector multiplication.
constexpr int SmallTermLimit = 327;

inline int16_t SmallTermFactor(uint16_t decay) {
  return decay >= 1 && decay <= 99 ? int16_t((uint32_t(decay) << 15) / 100 + 1) : 0;
}

[[gnu::always_inline]] inline int16_t SmallTerm(int16_t b, int16_t factor) {
  auto high = int16_t((int32_t(int16_t(2 * b)) * factor) >> 16);
  return int16_t(high + (uint16_t(b) >> 15));
}
