// The 6-byte real: stored examples, exact reading, rounding when storing,
// and Round with its saturation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iomanip>
#include <limits>
#include <random>

#include "audio/real6.h"

namespace {

using Bytes = std::array<uint8_t, 6>;

Real6 Make(const Bytes& b) {
  Real6 r;
  for (int i = 0; i < 6; ++i) r.bytes[i] = b[i];
  return r;
}

Bytes Of(const Real6& r) {
  Bytes b;
  for (int i = 0; i < 6; ++i) b[i] = r.bytes[i];
  return b;
}

TEST(Real6, StoredExamplesReadAndWriteBothWays) {
  struct Case {
    double value;
    Bytes bytes;
  } cases[] = {
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {10.0, {0x84, 0, 0, 0, 0, 0x20}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {0.0, {0, 0, 0, 0, 0, 0}},
      // the largest and the smallest magnitude
      {std::ldexp(2.0 - std::ldexp(1.0, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {std::ldexp(1.0, -128), {0x01, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Real6ToDouble(Make(c.bytes)), c.value) << c.value;
    EXPECT_EQ(Of(DoubleToReal6(c.value)), c.bytes) << c.value;
  }
}

TEST(Real6, ExponentZeroReadsZeroWhateverTheRest) {
  EXPECT_EQ(Real6ToDouble(Make({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), 0.0);
  EXPECT_EQ(Real6ToDouble(Make({0x00, 0x12, 0, 0, 0, 0x80})), 0.0);
}

TEST(Real6, EveryRepresentableValueSurvivesTheRoundTrip) {
  std::mt19937_64 rng(7);
  for (int n = 0; n < 20000; ++n) {
    Bytes b;
    for (auto& x : b) x = uint8_t(rng());
    if (b[0] == 0) b[0] = 1;
    Real6 r = Make(b);
    double v = Real6ToDouble(r);
    // exact: the double holds the 40-bit significand and the exponent as is
    int e = 0;
    double f = std::frexp(std::fabs(v), &e);
    EXPECT_EQ(e, b[0] - 128);
    EXPECT_EQ(std::ldexp(f, 40), std::floor(std::ldexp(f, 40)));
    EXPECT_EQ(Of(DoubleToReal6(v)), b);
  }
}

TEST(Real6, StoringRoundsToTheNearestValue) {
  const double ulp = std::ldexp(1.0, -39);  // spacing just above 1.0
  struct Case {
    double in, stored;
  } cases[] = {
      {1.0 + ulp * 0.49, 1.0},
      {1.0 + ulp * 0.51, 1.0 + ulp},
      {1.0 + ulp * 0.5, 1.0},                   // tie to even
      {1.0 + ulp * 1.5, 1.0 + 2 * ulp},         // tie to even
      {2.0 - ulp * 0.25, 2.0},                  // carries into the exponent
      {-(1.0 + ulp * 0.75), -(1.0 + ulp)},
  };
  for (const auto& c : cases) EXPECT_EQ(Real6ToDouble(DoubleToReal6(c.in)), c.stored) << c.in;
  // values that are no 6-byte real land within half a unit of the last place
  for (double v : {0.8, 0.2, 1.0 / 3, 40000.0 / 50001}) {
    int e = 0;
    std::frexp(v, &e);
    EXPECT_LE(std::fabs(Real6ToDouble(DoubleToReal6(v)) - v), std::ldexp(1.0, e - 41)) << v;
  }
}

TEST(Real6, OutOfRangeValuesStoreSafely) {
  const double largest = std::ldexp(2.0 - std::ldexp(1.0, -39), 126);
  struct Case {
    double in, stored;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0.0},
      {std::numeric_limits<double>::infinity(), largest},
      {-std::numeric_limits<double>::infinity(), -largest},
      {1e300, largest},
      {-1e300, -largest},
      {1e-300, 0.0},
      {std::numeric_limits<double>::denorm_min(), 0.0},
      {-0.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(Real6ToDouble(DoubleToReal6(c.in)), c.stored) << c.in;
}

TEST(Real6, RoundTakesHalvesAwayFromZeroAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.5, -1}, {0.4, 0}, {1.5, 2}, {-1.5, -2},
      {0.49999999999999994, 0}, {-0.49999999999999994, 0}, {-0.0, 0},
      {2147483646.6, 2147483647}, {2147483647.4999998, 2147483647},
      {-2147483648.4999998, -2147483647 - 1}, {2147483647.5, 2147483647},
      {3e9, 2147483647}, {-3e9, -2147483647 - 1},
      {std::numeric_limits<double>::infinity(), 2147483647},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundReal(c.in), c.out) << c.in;
}

// Halves, their neighbours one step either side and random values across the
// range against the library's round, which takes halves away from zero too.
TEST(Real6, RoundAgreesWithTheLibraryAcrossTheRange) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> anywhere(-2147483648.0, 2147483647.0);
  std::uniform_int_distribution<int32_t> whole(-100000, 100000);
  int mismatches = 0;
  auto check = [&](double v) {
    if (RoundReal(v) != int32_t(std::round(v)) && ++mismatches <= 5) ADD_FAILURE() << std::setprecision(17) << v;
  };
  for (int i = 0; i < 200000; ++i) {
    double half = whole(random) + 0.5;
    check(half);
    check(std::nextafter(half, 0.0));
    check(std::nextafter(half, half * 2));
    check(anywhere(random));
    check(anywhere(random) / 65536);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

// Every value whose double truncates to t lies in one interval (see
// real6.h); rounding is monotone, so both ends of each interval, and the
// doubles just outside them, settle the identity for every value.
TEST(Real6, RoundFromTwiceGivesRoundForEveryValueNearEachTruncation) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int64_t t = -5000; t <= 5000; ++t) {
    double lo = t > 0 ? t / 2.0 : std::nextafter((t - 1) / 2.0, inf);
    double hi = t < 0 ? t / 2.0 : std::nextafter((t + 1) / 2.0, -inf);
    for (double v : {lo, hi, (lo + hi) / 2}) {
      ASSERT_EQ(int64_t(2 * v), t) << v;
      ASSERT_EQ(RoundRealFromTwice(t), RoundReal(v)) << "t " << t << ", v " << std::setprecision(17) << v;
    }
    for (double outside : {std::nextafter(lo, -inf), std::nextafter(hi, inf)}) ASSERT_NE(int64_t(2 * outside), t);
  }
}
