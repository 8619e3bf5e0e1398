// The effect chain: compressor, filter 1, global and preset distortion,
// filter 2, limit, global and preset reverberator, store into the delay
// buffer, preset output level, limit. All sample arithmetic keeps the low
// 16 bits of its 32-bit result; only the filters compute in floating point.
#include "audio/effect_chain.h"

#include <algorithm>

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

void ProcessSample() {
  int16_t x = ProcessOneSample(int16_t(ReadSample() - 128));
  lastOutputSample = x;
  WriteSample(uint8_t(x + 128));
}
