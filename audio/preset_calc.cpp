// The preset calculation: a preset's 28 parameters into its table. The
// compressor curve is a power law, the distortion curve the integer part of
// the root of a model equation found by search, the filter weights 6-byte
// reals; the reverberator settings are copied. Real work is done in double.
#include "audio/preset_calc.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/preset_model.h"
#include "audio/real6.h"

namespace {

// ---- the distortion model ---------------------------------------------------
constexpr double Epsilon = 0.0000239;
constexpr double SampleRate = 22050;
constexpr double C = 0.041;
const double R = (2 * SampleRate) * (Epsilon - 1) / (Epsilon + 1);

constexpr int CompEntries = 128;

int16_t Low16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
uint16_t Row(const PresetParams& p, int row) { return p.words[row - 1]; }
bool SwitchedOn(const PresetParams& p, int row) { return Row(p, row) == SwitchOn; }

// (k * j / level2)^k through logarithm and exponential, in that order.
// "Level 1" above 9 would take the logarithm of a value that is not
// positive and a "Level 2" of 0 would divide by zero: they count as 9 and 1.
void CalcCompressor(const PresetParams& p, PresetTable& t) {
  uint16_t level1 = std::min<uint16_t>(Row(p, 2), 9);
  uint16_t level2 = std::max<uint16_t>(Row(p, 3), 1);
  uint16_t volume = Row(p, 4);
  double k = 1 - level1 / 10.0;
  for (int j = 1; j <= CompEntries; ++j) {
    double v = std::exp(std::log(double(j) / level2 * k) * k) * 128;
    t.compCurve[j - 1] = Low16(int64_t(RoundReal(v)) * volume / 1000);
  }
}

}  // namespace

// The search term exp((j - i) / B) - exp((i - j) / B), times 10 and 1000,
// depends only on j - i: weights[255 + j - i] holds it, computed by exactly
// the operations of the direct formula so the curve stays bit-identical.
void FillSearchWeights(double b, double weights[2 * DistEntries - 1]) {
  double e[2 * DistEntries - 1];
  for (int d = -(DistEntries - 1); d < DistEntries; ++d) e[d + DistEntries - 1] = std::exp(d / b);
  for (int d = -(DistEntries - 1); d < DistEntries; ++d)
    weights[d + DistEntries - 1] = (e[d + DistEntries - 1] - e[-d + DistEntries - 1]) * 10 * 1000;
}

namespace {

// Z(i) for entry j; weights[255 + j - i] is the weight of i.
inline double SearchTerm(int j, double g, const double* weights, int i) {
  return (g - i) / 510 + weights[DistEntries - 1 + j - i];
}

// The search of the curve entry, d for entry j. Taken literally it scans
// i = 2..256 and keeps the smallest positive Z below Z(1), the first i among
// equal values; d stays j when none qualifies.
//
// Every step of Z is a rounded subtraction, division or addition, and
// rounding never reverses an order; the weights grow with j - i (the
// exponentials are far more than an ulp apart). So the computed Z never
// rises with i: the positive values are those for i = 2..L, the smallest is
// Z(L), and the scan ends on the first i whose Z equals Z(L). A binary search
// for L finds exactly what the scan finds, with a few evaluations instead
// of 256.
int SearchRoot(int j, double g, const double* weights) {
  auto z = [&](int i) { return SearchTerm(j, g, weights, i); };
  if (!(z(2) > 0)) return j;
  int low = 2, high = DistEntries;  // z(low) > 0; the last positive is in low..high
  while (low < high) {
    int mid = (low + high + 1) / 2;
    if (z(mid) > 0) low = mid;
    else high = mid - 1;
  }
  double smallest = z(low);
  if (!(smallest < z(1))) return j;
  while (low > 2 && z(low - 1) == smallest) --low;
  return low;
}

}  // namespace

int DistortionMagnitude(int j, double a, const double* weights) {
  double pp = (a + 510) * C;
  double q = a * C;
  double g = j * (R * pp + 1) / (R * q + 1);
  return SearchRoot(j, g, weights);
}

namespace {

// Returns true when the stop key was seen held after an entry (only if one
// is watched).
// A "Level 2" of 0 would divide by zero: it counts as 1.
bool CalcDistortion(const PresetParams& p, PresetTable& t, const std::atomic<uint8_t>* stopKey) {
  double a = Row(p, 9) / 10.0;
  double b = double(int32_t(std::max<uint16_t>(Row(p, 10), 1)) * 10000);
  uint16_t volume = Row(p, 11);
  double weights[2 * DistEntries - 1];
  FillSearchWeights(b, weights);
  bool stopSeen = false;
  for (int j = 1; j <= DistEntries; ++j) {
    auto scaled = int16_t(40 * DistortionMagnitude(j, a, weights) / 100);
    t.distCurve[j - 1] = Low16(int32_t(scaled) * volume / 1000);
    if (stopKey && stopKey->load(std::memory_order_relaxed) != 0) stopSeen = true;
  }
  return stopSeen;
}

// The sum P + 10000 is formed in 32 bits, so a "Period" from 55536 up gives
// weights that still add up to 1 instead of dividing by a wrapped sum.
void CalcFilter(uint16_t period, Real6& in, Real6& back) {
  double sum = int32_t(period) + 10000;
  in = DoubleToReal6(period / sum);
  back = DoubleToReal6(10000 / sum);
}

void CopyReverb(const PresetParams& p, PresetTable& t) {
  t.revDelay = Row(p, 16);
  t.revDecay = Row(p, 17);
  for (int i = 1; i <= 5; ++i) {
    t.revTapDelay[i - 1] = Row(p, 16 + 2 * i);
    t.revTapDecay[i - 1] = Row(p, 17 + 2 * i);
  }
  t.revVolume = Row(p, 28);
}

bool CalcPreset(int n, const std::atomic<uint8_t>* stopKey) {
  if (n < 1 || n > PresetCount || !presetParams || !presetTables[n - 1]) return false;
  const PresetParams& p = presetParams[n - 1];
  PresetTable& t = *presetTables[n - 1];
  bool stopSeen = false;
  t.compOn = SwitchedOn(p, CompressorRow);
  if (t.compOn) CalcCompressor(p, t);
  t.distOn = SwitchedOn(p, DistortionRow);
  if (t.distOn) stopSeen = CalcDistortion(p, t, stopKey);
  t.filter1On = SwitchedOn(p, Filter1Row);
  if (t.filter1On) {
    CalcFilter(Row(p, 6), t.filter1In, t.filter1Back);
    t.filter1Volume = Row(p, 7);
  }
  t.filter2On = SwitchedOn(p, Filter2Row);
  if (t.filter2On) {
    CalcFilter(Row(p, 13), t.filter2In, t.filter2Back);
    t.filter2Volume = Row(p, 14);
  }
  t.revOn = SwitchedOn(p, ReverbRow);
  if (t.revOn) CopyReverb(p, t);
  return stopSeen;
}

}  // namespace

void CalculatePreset(int n) { CalcPreset(n, nullptr); }

bool CalculatePresetWatching(int n, const std::atomic<uint8_t>& stopKey) { return CalcPreset(n, &stopKey); }
