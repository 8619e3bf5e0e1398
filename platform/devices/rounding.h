// Rounding of audio values to integers, inline for the per-sample paths.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
#define _Bool bool  // the header spells C's boolean type, which clang's C++ does not take
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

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

// Whether the processor runs AVX2 code (and the system saves its registers),
// as the C library found at its start: asking costs no CPUID instruction,
// which in a virtual machine is a trip to the host.
inline bool ProcessorHasAvx2() {
#if defined(CPU_FEATURE_ACTIVE)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return __builtin_cpu_supports("avx2");
#endif
}

// A block loop built for AVX2 and for the plain instruction set: `name`
// runs the build this processor takes, picked at the first call. The loop
// is `name##Body`, always inline, so that each build compiles it whole.
// attributes: of both builds; prefix: `static` in a class, else empty.
#define ZUL_AVX2_DISPATCH(attributes, prefix, result, name, params, args)                                  \
  [[gnu::target("avx2"), gnu::noinline, attributes]] prefix result name##Avx2 params { return name##Body args; } \
  [[gnu::noinline, attributes]] prefix result name##Plain params { return name##Body args; }                    \
  prefix result name params {                                                                                  \
    static std::atomic<result(*) params> build{nullptr};                                                       \
    auto run = build.load(std::memory_order_relaxed);                                                          \
    if (!run) build.store(run = ProcessorHasAvx2() ? name##Avx2 : name##Plain, std::memory_order_relaxed);     \
    return run args;                                                                                           \
  }

// For block loops that round with RoundClampedInLoop (the attributes of
// their body and of both builds): GCC computes both arms of each clamp so
// that the loop vectorises (no code reads the processor's floating-point
// exception flags). Clang vectorises such loops as they are.
#if defined(__GNUC__) && !defined(__clang__)
#define ZUL_ROUNDING_LOOP gnu::optimize("no-trapping-math")
#else
#define ZUL_ROUNDING_LOOP
#endif
