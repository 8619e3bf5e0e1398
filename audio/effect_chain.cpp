// The effect chain: compressor, filter 1, global and preset distortion,
// filter 2, limit, global and preset reverberator, store into the delay
// buffer, preset output level, limit. All sample arithmetic keeps the low
// 16 bits of its 32-bit result; only the filters compute in floating point.
#include "audio/effect_chain.h"

#include <algorithm>
#include <array>
#include <utility>

#include "audio/reciprocal.h"
#include "audio/preset_model.h"
#include "audio/real6.h"
#include "audio/sound_card.h"

int16_t* delayBuffer = nullptr;
uint16_t writeIndex = 0;
int16_t filter1Last = 0;
int16_t filter2Last = 0;
int16_t shaperTable[256];
EchoSettings echoSettings;
uint8_t distortionOn = 0;
uint8_t reverbOn = 0;
int16_t lastOutputSample = 0;

namespace {

int16_t Low16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// Symmetric look-up in a curve; entry(k) is its entry k. Magnitudes beyond
// the last entry (and -32768) read the last entry, sign kept. Written
// without branches: the sign of an audio sample is not predictable.
template <typename Entry>
int16_t LookUp(int16_t x, int entries, Entry entry) {
  int magnitude = std::clamp(x < 0 ? -int(x) : int(x), 1, entries);
  int32_t y = entry(magnitude);
  int32_t signedY = x < 0 ? -y : y;
  return Low16(x == 0 ? 0 : signedY);
}

// One-pole filter; `last` is the filter's previous output after its volume.
// Inlined into the chain: a call per filter and sample costs more than the
// filter itself.
[[gnu::always_inline]] inline int16_t Filter(int16_t x, const Real6& in, const Real6& back, uint16_t volume, int16_t& last) {
  double v = x * Real6ToDouble(in) + last * Real6ToDouble(back);
  int32_t n = RoundReal(v);  // saturates: weights from a damaged file may be huge
  // Formed in 64 bits, not wrapped at 32: the same within the parameter
  // ranges, and a saturated n is scaled without a second wrap-around.
  last = Low16((int64_t(n) * volume) / 1000);
  return last;
}

int16_t Limit(int16_t x) { return std::clamp<int16_t>(x, -128, 127); }

// Sum of the five taps around base delay d. A tap whose position passes the
// buffer's end is silent for that sample; positions are never wrapped.
int16_t ReverbSum(uint16_t d, const uint16_t* tapDelay, const uint16_t* tapDecay) {
  auto r = uint16_t(writeIndex >= d ? writeIndex - d : writeIndex - d + delayLength);
  int16_t s = 0;
  for (int i = 0; i < 5; ++i) {
    auto p = uint16_t(r + tapDelay[i]);
    if (p < delayLength) s = Low16(s + (int32_t(delayBuffer[p]) * tapDecay[i]) / 100);
  }
  return s;
}

// The record is packed, so its tap words are copied out before the sum.
int16_t PresetReverbSum(const PresetTable& t) {
  uint16_t tapDelay[5], tapDecay[5];
  for (int i = 0; i < 5; ++i) {
    tapDelay[i] = t.revTapDelay[i];
    tapDecay[i] = t.revTapDecay[i];
  }
  return ReverbSum(t.revDelay, tapDelay, tapDecay);
}

int16_t AddEcho(int16_t x, int16_t s, uint16_t decay) { return Low16(x + (int32_t(s) * decay) / 100); }

int16_t Scale(int16_t x, uint16_t perMille) { return Low16((int32_t(x) * perMille) / 1000); }

// The table of currentPreset, or none when the byte names no preset: then
// every preset stage counts as off.
const PresetTable* CurrentTable() {
  if (currentPreset < 1 || currentPreset > PresetCount) return nullptr;
  return presetTables[currentPreset - 1];
}

}  // namespace

int16_t ProcessOneSample(int16_t x) {
  const PresetTable* t = CurrentTable();
  bool revOn = t && t->revOn;
  if (t && t->compOn) x = LookUp(x, 128, [t](int k) { return t->compCurve[k - 1]; });
  if (t && t->filter1On) x = Filter(x, t->filter1In, t->filter1Back, t->filter1Volume, filter1Last);
  if (distortionOn) x = LookUp(x, 256, [](int k) { return shaperTable[k - 1]; });
  if (t && t->distOn) x = LookUp(x, 256, [t](int k) { return t->distCurve[k - 1]; });
  if (t && t->filter2On) x = Filter(x, t->filter2In, t->filter2Back, t->filter2Volume, filter2Last);
  x = Limit(x);
  if (reverbOn) {
    int16_t s = ReverbSum(echoSettings.delay, echoSettings.tapDelay, echoSettings.tapDecay);
    x = Scale(AddEcho(x, s, echoSettings.decay), echoSettings.volume);
  }
  if (revOn) x = AddEcho(x, PresetReverbSum(*t), t->revDecay);
  delayBuffer[writeIndex] = x;  // not limited: the echoes feed back
  writeIndex = uint16_t(writeIndex + 1 == delayLength ? 0 : writeIndex + 1);
  if (revOn) x = Scale(x, t->revVolume);
  return Limit(x);
}

// ---- the prepared chain ------------------------------------------------------
//
// The main loop's passes run the chain from values derived once from the
// settings: the weights decoded, the compressor as a table over the input
// byte, both distortion stages as one table over clamp(x, -256, 256) (exact,
// as both look-ups read the last entry for every magnitude from 256 on), the
// filters' input weights multiplied into those tables, the tap lists without
// silent taps. Each derived value is the very product or look-up the direct
// chain forms, so the two give the same bits.

namespace {

struct Taps {
  uint16_t delay;
  int count;                 // taps whose decay is not 0; the others add 0
  uint16_t tapDelay[5], tapDecay[5];
  int16_t smallFactor[5];    // SmallTermFactor of the decay, 0 for none
};

struct PreparedChain {
  bool prepared = false;
  bool filter1, distortion, filter2, globalReverb, presetReverb;
  double back1, back2;
  uint16_t volume1, volume2;
  uint64_t factor1, factor2;  // PerMilleFactor of the volumes
  int16_t front[256];        // the compressor's output for input byte b
  double frontIn[256];       // ... times filter 1's input weight
  int16_t middle[513];       // both distortion stages for clamp(x, -256, 256) + 256
  double middleIn[513];      // ... times filter 2's input weight
  double in2;                // filter 2's input weight without distortion
  Taps global, preset;
  uint16_t globalDecay, globalVolume, presetDecay, presetVolume;
  uint64_t globalFactor, presetFactor;
};

PreparedChain prepared;

// ---- tap sums ahead ----------------------------------------------------------
//
// The tap sums of the next tapsAhead passes are worked out at once, from the
// delay buffer as it stands. That is exact while no tap reads a position one
// of those passes writes before reading it: a tap reading b samples back
// must read 0 samples back (the position its pass writes after reading it)
// or at least tapsAhead back. Between key passes only the passes themselves
// write the buffer and its index, one position a pass.

constexpr int tapsAhead = 64;

struct SumsAhead {
  bool usable = false;   // every tap of both reverberators meets the rule above
  int next = tapsAhead;  // the entry of this pass; tapsAhead when used up
  // Each pass's echo: its tap sum times the reverberator's decay, / 100.
  int32_t global[tapsAhead], preset[tapsAhead];
};

SumsAhead ahead;

// The rule above, for delays that keep every position in the buffer's range
// without 16-bit wrap-around (others are left to the pass itself).
bool ReadsFarEnoughBack(const Taps& t) {
  if (t.delay >= delayLength) return false;
  for (int i = 0; i < t.count; ++i) {
    if (t.tapDelay[i] > 65535 - delayLength) return false;
    int back = ((int(t.delay) - int(t.tapDelay[i])) % delayLength + delayLength) % delayLength;
    if (back != 0 && back < tapsAhead) return false;
  }
  return true;
}

// Whether every one of the passes' samples is small enough for SmallTerm.
[[gnu::always_inline]] inline bool AllSmall(const int16_t* b) {
  int16_t lowest = 0, highest = 0;
  for (int j = 0; j < tapsAhead; ++j) {
    lowest = std::min(lowest, b[j]);
    highest = std::max(highest, b[j]);
  }
  return lowest >= -SmallTermLimit && highest <= SmallTermLimit;
}

// The echo terms of AddEcho for the passes from index w0 on. A pass's
// ReverbSum is the low 16 bits of the sum of its taps' terms, so the terms
// are summed wide (or in 16 bits, wrapping) and cut once.
[[gnu::always_inline]] inline void EchoesAheadBody(const Taps& t, uint16_t decay, uint16_t w0, int32_t* echoes) {
  int32_t acc[tapsAhead] = {};
  int16_t acc16[tapsAhead] = {};
  for (int i = 0; i < t.count; ++i) {
    const int32_t decay = t.tapDecay[i];
    auto r0 = uint16_t(w0 >= t.delay ? w0 - t.delay : w0 - t.delay + delayLength);
    auto q0 = uint16_t(r0 + t.tapDelay[i]);
    // Neither the write index nor the base position wraps in these passes:
    // the tap reads consecutive positions, all inside the buffer or all past
    // its end.
    if (w0 + tapsAhead <= delayLength && r0 + tapsAhead <= delayLength && q0 >= r0) {
      if (q0 + tapsAhead <= delayLength) {
        const int16_t* b = delayBuffer + q0;
        const int16_t factor = t.smallFactor[i];
        if (decay == 100) {
          for (int j = 0; j < tapsAhead; ++j) acc16[j] = int16_t(acc16[j] + b[j]);
        } else if (factor != 0 && AllSmall(b)) {
          for (int j = 0; j < tapsAhead; ++j) acc16[j] = int16_t(acc16[j] + SmallTerm(b[j], factor));
        } else {
          for (int j = 0; j < tapsAhead; ++j) acc[j] += (int32_t(b[j]) * decay) / 100;
        }
        continue;
      }
      if (q0 >= delayLength) continue;
    }
    for (int j = 0; j < tapsAhead; ++j) {
      int w = w0 + j >= delayLength ? w0 + j - delayLength : w0 + j;
      auto r = uint16_t(w >= t.delay ? w - t.delay : w - t.delay + delayLength);
      auto q = uint16_t(r + t.tapDelay[i]);
      if (q < delayLength) acc[j] += (int32_t(delayBuffer[q]) * decay) / 100;
    }
  }
  for (int j = 0; j < tapsAhead; ++j) echoes[j] = (int32_t(Low16(acc[j] + acc16[j])) * decay) / 100;
}
ZUL_AVX2_DISPATCH(, , void, EchoesAhead, (const Taps& t, uint16_t decay, uint16_t w0, int32_t* echoes),
                  (t, decay, w0, echoes))

void FillSumsAhead() {
  const PreparedChain& p = prepared;
  if (p.globalReverb) EchoesAhead(p.global, p.globalDecay, writeIndex, ahead.global);
  if (p.presetReverb) EchoesAhead(p.preset, p.presetDecay, writeIndex, ahead.preset);
  ahead.next = 0;
}

Taps PrepareTaps(uint16_t delay, const uint16_t* tapDelay, const uint16_t* tapDecay) {
  Taps t{delay, 0, {}, {}, {}};
  for (int i = 0; i < 5; ++i) {
    if (tapDecay[i] == 0) continue;
    t.tapDelay[t.count] = tapDelay[i];
    t.tapDecay[t.count] = tapDecay[i];
    t.smallFactor[t.count] = SmallTermFactor(tapDecay[i]);
    ++t.count;
  }
  return t;
}

void PrepareChain() {
  PreparedChain& p = prepared;
  const PresetTable* t = CurrentTable();
  p.filter1 = t && t->filter1On;
  p.filter2 = t && t->filter2On;
  p.distortion = distortionOn || (t && t->distOn);
  p.globalReverb = reverbOn != 0;
  p.presetReverb = t && t->revOn;
  double in1 = p.filter1 ? Real6ToDouble(t->filter1In) : 0.0;
  p.in2 = p.filter2 ? Real6ToDouble(t->filter2In) : 0.0;
  p.back1 = p.filter1 ? Real6ToDouble(t->filter1Back) : 0.0;
  p.back2 = p.filter2 ? Real6ToDouble(t->filter2Back) : 0.0;
  p.volume1 = p.filter1 ? t->filter1Volume : 1000;
  p.volume2 = p.filter2 ? t->filter2Volume : 1000;
  p.factor1 = PerMilleFactor(p.volume1);
  p.factor2 = PerMilleFactor(p.volume2);
  for (int b = 0; b < 256; ++b) {
    auto x = int16_t(b - 128);
    if (t && t->compOn) x = LookUp(x, 128, [t](int k) { return t->compCurve[k - 1]; });
    p.front[b] = x;
    p.frontIn[b] = x * in1;
  }
  for (int i = 0; i < 513; ++i) {
    auto x = int16_t(i - 256);
    if (distortionOn) x = LookUp(x, 256, [](int k) { return shaperTable[k - 1]; });
    if (t && t->distOn) x = LookUp(x, 256, [t](int k) { return t->distCurve[k - 1]; });
    p.middle[i] = x;
    p.middleIn[i] = x * p.in2;
  }
  p.global = PrepareTaps(echoSettings.delay, echoSettings.tapDelay, echoSettings.tapDecay);
  p.globalDecay = echoSettings.decay;
  p.globalVolume = echoSettings.volume;
  p.globalFactor = PerMilleFactor(p.globalVolume);
  if (p.presetReverb) {
    uint16_t tapDelay[5], tapDecay[5];
    for (int i = 0; i < 5; ++i) {
      tapDelay[i] = t->revTapDelay[i];
      tapDecay[i] = t->revTapDecay[i];
    }
    p.preset = PrepareTaps(t->revDelay, tapDelay, tapDecay);
    p.presetDecay = t->revDecay;
    p.presetVolume = t->revVolume;
    p.presetFactor = PerMilleFactor(p.presetVolume);
  }
  p.prepared = true;
  ahead.usable = (!p.globalReverb || ReadsFarEnoughBack(p.global)) && (!p.presetReverb || ReadsFarEnoughBack(p.preset));
  ahead.next = tapsAhead;
}

// Filter with its input already weighted.
// The volume's scale is one multiplication (reciprocal.h).
[[gnu::always_inline]] inline int16_t PreparedFilter(double weightedIn, double back, uint16_t volume, uint64_t factor,
                                                     int16_t& last) {
  double v = weightedIn + last * back;
  int32_t n = RoundReal(v);
  last = volume == 1000 ? Low16(n) : ScalePerMille(n, factor);
  return last;
}

// Sums of 16-bit wrapped terms: summed in 32 bits and cut once, the same.
[[gnu::always_inline]] inline int16_t PreparedReverbSum(const Taps& t) {
  auto r = uint16_t(writeIndex >= t.delay ? writeIndex - t.delay : writeIndex - t.delay + delayLength);
  int32_t s = 0;
  for (int i = 0; i < t.count; ++i) {
    auto q = uint16_t(r + t.tapDelay[i]);
    if (q < delayLength) s += (int32_t(delayBuffer[q]) * t.tapDecay[i]) / 100;
  }
  return Low16(s);
}

[[gnu::always_inline]] inline int16_t PreparedScale(int16_t x, uint16_t perMille, uint64_t factor) {
  return perMille == 1000 ? x : ScalePerMille(x, factor);
}

// One pass for the stages that are on, as template arguments, so that a pass
// tests none of them; PrepareChain picks the instance for the settings.
template <bool Filter1, bool Distortion, bool Filter2, bool GlobalReverb, bool PresetReverb, bool Ahead>
int16_t ProcessPreparedSampleAs(uint8_t in) {
  const PreparedChain& p = prepared;
  int16_t x = Filter1 ? PreparedFilter(p.frontIn[in], p.back1, p.volume1, p.factor1, filter1Last) : p.front[in];
  if (Distortion) {
    int i = std::clamp<int>(x, -256, 256) + 256;
    x = Filter2 ? PreparedFilter(p.middleIn[i], p.back2, p.volume2, p.factor2, filter2Last) : p.middle[i];
  } else if (Filter2) {
    x = PreparedFilter(x * p.in2, p.back2, p.volume2, p.factor2, filter2Last);
  }
  x = Limit(x);
  // AddEcho(x, s, decay) is x plus the echo term, cut to 16 bits.
  int32_t globalEcho = 0, presetEcho = 0;
  if (Ahead) {
    if (ahead.next == tapsAhead) FillSumsAhead();
    globalEcho = ahead.global[ahead.next];
    presetEcho = ahead.preset[ahead.next];
    ++ahead.next;
  } else {
    if (GlobalReverb) globalEcho = (int32_t(PreparedReverbSum(p.global)) * p.globalDecay) / 100;
    if (PresetReverb) presetEcho = (int32_t(PreparedReverbSum(p.preset)) * p.presetDecay) / 100;
  }
  if (GlobalReverb) x = PreparedScale(Low16(x + globalEcho), p.globalVolume, p.globalFactor);
  if (PresetReverb) x = Low16(x + presetEcho);
  uint16_t w = writeIndex;  // read once: the store below could be to it, for all the compiler knows
  delayBuffer[w] = x;
  writeIndex = uint16_t(w + 1 == delayLength ? 0 : w + 1);
  if (PresetReverb) x = PreparedScale(x, p.presetVolume, p.presetFactor);
  return Limit(x);
}

using PreparedPass = int16_t (*)(uint8_t);

// The instance for the stages in the bits of `Stages` (see StageBits).
template <int Stages>
int16_t PassFor(uint8_t in) {
  return ProcessPreparedSampleAs<(Stages & 1) != 0, (Stages & 2) != 0, (Stages & 4) != 0, (Stages & 8) != 0,
                                 (Stages & 16) != 0, (Stages & 32) != 0>(in);
}

template <int... Stages>
constexpr std::array<PreparedPass, sizeof...(Stages)> PassTable(std::integer_sequence<int, Stages...>) {
  return {&PassFor<Stages>...};
}

constexpr auto preparedPasses = PassTable(std::make_integer_sequence<int, 64>{});

PreparedPass preparedPass = nullptr;

int StageBits(const PreparedChain& p) {
  return (p.filter1 ? 1 : 0) | (p.distortion ? 2 : 0) | (p.filter2 ? 4 : 0) | (p.globalReverb ? 8 : 0) |
         (p.presetReverb ? 16 : 0) | (ahead.usable ? 32 : 0);
}

}  // namespace

void ChainSettingsChanged() { prepared.prepared = false; }

int16_t ProcessCardSample(uint8_t in) {
  if (!prepared.prepared) {
    PrepareChain();
    preparedPass = preparedPasses[size_t(StageBits(prepared))];
  }
  return preparedPass(in);
}

void ProcessSample() {
  int16_t x = ProcessCardSample(ReadSample());
  lastOutputSample = x;
  WriteSample(uint8_t(x + 128));
}
