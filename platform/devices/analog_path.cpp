// Analogue path of the SB16 mixer: register fields decoded into gains and
// shelving filters, the left input mixer into the ADC, the output mix.
#include "platform/devices/analog_path.h"

#include <cmath>

#include "platform/devices/rounding.h"
#include "platform/devices/sb16_mixer.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double BassCornerHz = 250.0;
constexpr double TrebleCornerHz = 4000.0;

// Register numbers of the SB16 mixer.
constexpr uint8_t RegMasterL = 0x30, RegVoiceL = 0x32, RegMidiL = 0x34, RegLineL = 0x38;
constexpr uint8_t RegMic = 0x3A, RegOutSwitch = 0x3C, RegInLeft = 0x3D;
constexpr uint8_t RegInGainL = 0x3F, RegOutGainL = 0x41, RegTrebleL = 0x44, RegBassL = 0x46;

// Source bits of the switch registers 0x3C to 0x3E.
constexpr uint8_t BitMidiL = 0x40, BitMidiR = 0x20, BitLineL = 0x10, BitLineR = 0x08;
constexpr uint8_t BitMic = 0x01;  // 0x04 and 0x02 switch the CD inputs, silent here

// A biquad shelving filter; `active` is false at 0 dB, where it is skipped
// so that the flat setting passes samples unchanged.
struct Shelf {
  bool active = false;
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  double Run(double x) {
    if (!active) return x;
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The registers as the sample loop uses them.
struct Settings {
  float master[2], voice[2], midi[2], line[2], mic;
  float inGainLeft, outGain[2];
  uint8_t inLeft, outSwitch;
};

// Which inputs reach a mix at all: switched on and fed by the host, or, for
// the FM chip, switched on and heard (the output mix takes it unswitched).
struct Terms {
  bool line[2], midi[2], mic;
};

struct Path {
  uint32_t rate = 44100;
  CaptureFeeds capture = CaptureFeeds::Line;
  bool decoded = false;
  uint32_t seenWrites = 0;
  Settings s{};
  bool fmVolume = false;  // a MIDI volume above 0
  bool fmSilent = false;  // the chip rests: its frames are silence
  bool fmHeard = false;   // both: else the chip's frames add nothing
  Terms adc{}, out{};
  int bassDb[2] = {0, 0}, trebleDb[2] = {0, 0};
  Shelf bass[2], treble[2];
  bool dacOnly = false;        // dacFrames holds the output for every level
  AudioFrame dacFrames[256];
};

Path path;

// RBJ cookbook shelves with slope 1; `high` selects the treble shelf.
void DesignShelf(Shelf& f, int decibels, double cornerHz, bool high) {
  f.active = decibels != 0;
  if (!f.active) return;
  double a = std::pow(10.0, decibels / 40.0);
  double w = 2 * Pi * std::fmin(cornerHz, 0.3 * path.rate) / path.rate;
  double cw = std::cos(w), alpha = std::sin(w) / 2 * std::sqrt(2.0);
  double beta = 2 * std::sqrt(a) * alpha;
  double sign = high ? -1 : 1;  // the high shelf mirrors the low one
  double b0 = a * ((a + 1) - sign * (a - 1) * cw + beta);
  double b1 = sign * 2 * a * ((a - 1) - sign * (a + 1) * cw);
  double b2 = a * ((a + 1) - sign * (a - 1) * cw - beta);
  double a0 = (a + 1) + sign * (a - 1) * cw + beta;
  double a1 = -sign * 2 * ((a - 1) + sign * (a + 1) * cw);
  double a2 = (a + 1) + sign * (a - 1) * cw - beta;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = a1 / a0;
  f.a2 = a2 / a0;
}

void DecodeTone() {
  for (int c = 0; c < 2; ++c) {
    int bassDb = ToneDecibels(Sb16MixerRegister(uint8_t(RegBassL + c)));
    int trebleDb = ToneDecibels(Sb16MixerRegister(uint8_t(RegTrebleL + c)));
    // A filter keeps its memory while its setting stays, so other register
    // writes do not click.
    if (!path.decoded || bassDb != path.bassDb[c]) DesignShelf(path.bass[c], bassDb, BassCornerHz, false);
    if (!path.decoded || trebleDb != path.trebleDb[c]) DesignShelf(path.treble[c], trebleDb, TrebleCornerHz, true);
    path.bassDb[c] = bassDb;
    path.trebleDb[c] = trebleDb;
  }
}

void DecodeTerms() {
  const Settings& s = path.s;
  bool line = path.capture == CaptureFeeds::Line;
  bool mic = path.capture == CaptureFeeds::Mic;
  path.fmVolume = s.midi[0] != 0.0f || s.midi[1] != 0.0f;
  path.fmHeard = path.fmVolume && !path.fmSilent;
  bool heard = path.fmHeard;
  path.adc.line[0] = line && (s.inLeft & BitLineL);
  path.adc.line[1] = line && (s.inLeft & BitLineR);
  path.adc.midi[0] = heard && (s.inLeft & BitMidiL);
  path.adc.midi[1] = heard && (s.inLeft & BitMidiR);
  path.adc.mic = mic && (s.inLeft & BitMic);
  path.out.line[0] = line && (s.outSwitch & BitLineL);
  path.out.line[1] = line && (s.outSwitch & BitLineR);
  path.out.mic = mic && (s.outSwitch & BitMic);
}

void Decode(uint32_t writes) {
  Settings& s = path.s;
  for (int c = 0; c < 2; ++c) {
    s.master[c] = MixerVolumeGain(Sb16MixerRegister(uint8_t(RegMasterL + c)));
    s.voice[c] = MixerVolumeGain(Sb16MixerRegister(uint8_t(RegVoiceL + c)));
    s.midi[c] = MixerVolumeGain(Sb16MixerRegister(uint8_t(RegMidiL + c)));
    s.line[c] = MixerVolumeGain(Sb16MixerRegister(uint8_t(RegLineL + c)));
    s.outGain[c] = MixerGainFactor(Sb16MixerRegister(uint8_t(RegOutGainL + c)));
  }
  s.mic = MixerVolumeGain(Sb16MixerRegister(RegMic));  // the mic's AGC (0x43) is not modelled: fixed gain
  s.inGainLeft = MixerGainFactor(Sb16MixerRegister(RegInGainL));
  s.inLeft = Sb16MixerRegister(RegInLeft);
  s.outSwitch = Sb16MixerRegister(RegOutSwitch);
  DecodeTerms();
  DecodeTone();
  path.decoded = true;
  path.seenWrites = writes;
  path.dacOnly = false;
}

// Decodes the registers again when a write has reached the mixer since.
inline void Refresh() {
  uint32_t writes = Sb16MixerWriteCount();
  if (!path.decoded || writes != path.seenWrites) Decode(writes);
}

}  // namespace

float MixerVolumeGain(uint8_t reg) {
  int level = reg >> 3;
  if (level == 0) return 0.0f;
  if (level == 31) return 1.0f;
  return float(std::pow(10.0, (level - 31) * 2 / 20.0));
}

int ToneDecibels(uint8_t reg) {
  int db = ((reg >> 4) - 8) * 2;
  return db < -14 ? -14 : db;
}

float MixerGainFactor(uint8_t reg) { return float(1 << (reg >> 6)); }

void AnalogPathInit(uint32_t rate, CaptureFeeds capture) {
  path = Path{};
  path.rate = rate ? rate : 44100;
  path.capture = capture;
}

bool AnalogFmHeard() {
  Refresh();
  return path.fmVolume;
}

void AnalogSetFmSilent(bool silent) {
  Refresh();
  if (silent == path.fmSilent) return;
  path.fmSilent = silent;
  DecodeTerms();
  path.dacOnly = false;
}

// The terms a switch leaves out, and the CD and speaker inputs, add only
// zeros; the sums below skip them. Adding a zero changes at most the sign of
// a zero result, which the ADC's rounding drops and the final + 0.0f of the
// output mix settles as the full sum does.
namespace {

// One ADC sample: the left input mixer's sum, in the order of the terms.
[[gnu::always_inline]] inline uint8_t AdcMix(const Settings& s, const Terms& t, const AudioFrame& capture,
                                             const AudioFrame& fm) {
  float mix = 0.0f;
  if (t.line[0]) mix += capture.left * s.line[0];
  if (t.line[1]) mix += capture.right * s.line[1];
  if (t.midi[0]) mix += fm.left * s.midi[0];
  if (t.midi[1]) mix += fm.right * s.midi[1];
  if (t.mic) mix += capture.left * s.mic;
  return uint8_t(RoundClamped(double(mix * s.inGainLeft) * 128.0, -128, 127) + 128);
}

// One frame of the line output, the tone filters moving on.
[[gnu::always_inline]] inline AudioFrame OutputMix(const Settings& s, const Terms& t, bool fmHeard, Shelf* bass,
                                                   Shelf* treble, uint8_t dacLevel, const AudioFrame& capture,
                                                   const AudioFrame& fm) {
  float dac = float(int(dacLevel) - 128) / 128.0f;
  float mic = t.mic ? capture.left * s.mic : 0.0f;
  const float in[2] = {capture.left, capture.right};
  const float synth[2] = {fm.left, fm.right};
  float out[2];
  for (int c = 0; c < 2; ++c) {
    float mix = dac * s.voice[c];
    if (fmHeard) mix += synth[c] * s.midi[c];  // the chip reaches the output unswitched
    if (t.line[c]) mix += in[c] * s.line[c];
    if (t.mic) mix += mic;
    mix += 0.0f;
    double toned = treble[c].Run(bass[c].Run(double(mix * s.master[c])));
    out[c] = float(toned) * s.outGain[c];
  }
  return AudioFrame{out[0], out[1]};
}

}  // namespace

uint8_t AnalogAdcSample(const AudioFrame& capture, const AudioFrame& fm) {
  Refresh();
  return AdcMix(path.s, path.adc, capture, fm);
}

AudioFrame AnalogOutputFrame(uint8_t dacLevel, const AudioFrame& capture, const AudioFrame& fm) {
  Refresh();
  return OutputMix(path.s, path.out, path.fmHeard, path.bass, path.treble, dacLevel, capture, fm);
}

namespace {

// AdcMix over a block.
void AdcFmLoop(const Settings& s, const Terms& t, const AudioFrame* capture, const AudioFrame* fm, size_t frames,
               uint8_t* adc) {
  for (size_t i = 0; i < frames; ++i) adc[i] = AdcMix(s, t, capture[i], fm[i]);
}

// Both channels' shelves of one kind side by side, for a block where the two
// are on or off together: each lane computes what Shelf::Run does.
typedef double Pair __attribute__((vector_size(16)));

struct ShelfPair {
  Pair b0, b1, b2, a1, a2, x1, x2, y1, y2;

  explicit ShelfPair(const Shelf* f) {
    b0 = Pair{f[0].b0, f[1].b0};
    b1 = Pair{f[0].b1, f[1].b1};
    b2 = Pair{f[0].b2, f[1].b2};
    a1 = Pair{f[0].a1, f[1].a1};
    a2 = Pair{f[0].a2, f[1].a2};
    x1 = Pair{f[0].x1, f[1].x1};
    x2 = Pair{f[0].x2, f[1].x2};
    y1 = Pair{f[0].y1, f[1].y1};
    y2 = Pair{f[0].y2, f[1].y2};
  }
  void StoreMemory(Shelf* f) const {
    for (int c = 0; c < 2; ++c) {
      f[c].x1 = x1[c];
      f[c].x2 = x2[c];
      f[c].y1 = y1[c];
      f[c].y2 = y2[c];
    }
  }
  Pair Run(Pair x) {
    Pair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The mixes of OutputMix ahead of the tone filters, scaled by the master
// volume, for a block: the same sums.
template <bool FmHeard>
[[gnu::always_inline]] inline void MasterMixes(const Settings& s, const Terms& t, const uint8_t* dacLevels,
                                               const AudioFrame* capture, const AudioFrame* fm, size_t frames,
                                               AudioFrame* out) {
  for (size_t i = 0; i < frames; ++i) {
    float dac = float(int(dacLevels[i]) - 128) / 128.0f;
    float mic = t.mic ? capture[i].left * s.mic : 0.0f;
    float left = dac * s.voice[0], right = dac * s.voice[1];
    if (FmHeard) {
      left += fm[i].left * s.midi[0];
      right += fm[i].right * s.midi[1];
    }
    if (t.line[0]) left += capture[i].left * s.line[0];
    if (t.line[1]) right += capture[i].right * s.line[1];
    if (t.mic) {
      left += mic;
      right += mic;
    }
    left += 0.0f;
    right += 0.0f;
    out[i] = AudioFrame{left * s.master[0], right * s.master[1]};
  }
}

// Each of these three loops is built for AVX2 and for the plain instruction
// set, the build picked at the first call.
[[gnu::always_inline, ZUL_ROUNDING_LOOP]] inline void MasterMixesWithFmBody(const Settings s, const Terms t,
                                                                            const uint8_t* dacLevels,
                                                                            const AudioFrame* capture,
                                                                            const AudioFrame* fm, size_t frames,
                                                                            AudioFrame* out) {
  MasterMixes<true>(s, t, dacLevels, capture, fm, frames, out);
}
ZUL_AVX2_DISPATCH(ZUL_ROUNDING_LOOP, , void, MasterMixesWithFm,
                  (const Settings s, const Terms t, const uint8_t* dacLevels, const AudioFrame* capture,
                   const AudioFrame* fm, size_t frames, AudioFrame* out),
                  (s, t, dacLevels, capture, fm, frames, out))

[[gnu::always_inline, ZUL_ROUNDING_LOOP]] inline void MasterMixesWithoutFmBody(const Settings s, const Terms t,
                                                                               const uint8_t* dacLevels,
                                                                               const AudioFrame* capture,
                                                                               size_t frames, AudioFrame* out) {
  MasterMixes<false>(s, t, dacLevels, capture, nullptr, frames, out);
}
ZUL_AVX2_DISPATCH(ZUL_ROUNDING_LOOP, , void, MasterMixesWithoutFm,
                  (const Settings s, const Terms t, const uint8_t* dacLevels, const AudioFrame* capture,
                   size_t frames, AudioFrame* out),
                  (s, t, dacLevels, capture, frames, out))

[[gnu::always_inline, ZUL_ROUNDING_LOOP]] inline void ScaleByOutputGainBody(const Settings s, size_t frames,
                                                                            AudioFrame* out) {
  for (size_t i = 0; i < frames; ++i) out[i] = AudioFrame{out[i].left * s.outGain[0], out[i].right * s.outGain[1]};
}
ZUL_AVX2_DISPATCH(ZUL_ROUNDING_LOOP, , void, ScaleByOutputGain, (const Settings s, size_t frames, AudioFrame* out),
                  (s, frames, out))

// OutputMix over a block, both channels at once through the shelves that
// are on.
template <bool BassOn, bool TrebleOn>
void OutputPairs(const uint8_t* dacLevels, const AudioFrame* capture, const AudioFrame* fm, size_t frames,
                 AudioFrame* out) {
  const Settings s = path.s;
  if (path.fmHeard)
    MasterMixesWithFm(s, path.out, dacLevels, capture, fm, frames, out);
  else
    MasterMixesWithoutFm(s, path.out, dacLevels, capture, frames, out);
  if (!BassOn && !TrebleOn) return ScaleByOutputGain(s, frames, out);
  ShelfPair bass(path.bass), treble(path.treble);
  for (size_t i = 0; i < frames; ++i) {
    Pair toned{double(out[i].left), double(out[i].right)};
    if (BassOn) toned = bass.Run(toned);
    if (TrebleOn) toned = treble.Run(toned);
    out[i] = AudioFrame{float(toned[0]) * s.outGain[0], float(toned[1]) * s.outGain[1]};
  }
  if (BassOn) bass.StoreMemory(path.bass);
  if (TrebleOn) treble.StoreMemory(path.treble);
}

}  // namespace

void AnalogOutputBlockAsRead(const uint8_t* dacLevels, const AudioFrame* capture, const AudioFrame* fm, size_t frames,
                             AudioFrame* out) {
  bool bassOn = path.bass[0].active, trebleOn = path.treble[0].active;
  if (bassOn == path.bass[1].active && trebleOn == path.treble[1].active) {
    if (bassOn && trebleOn) return OutputPairs<true, true>(dacLevels, capture, fm, frames, out);
    if (bassOn) return OutputPairs<true, false>(dacLevels, capture, fm, frames, out);
    if (trebleOn) return OutputPairs<false, true>(dacLevels, capture, fm, frames, out);
    return OutputPairs<false, false>(dacLevels, capture, fm, frames, out);
  }
  for (size_t i = 0; i < frames; ++i)
    out[i] = OutputMix(path.s, path.out, path.fmHeard, path.bass, path.treble, dacLevels[i], capture[i], fm[i]);
}

namespace {

// The sums of AnalogAdcSample without the FM terms, which are off while the
// chip is not heard. Cloned within this file: a clone's symbol is local.
[[gnu::always_inline, ZUL_ROUNDING_LOOP]] inline void AdcBlockBody(const Settings s, const Terms t,
                                                                   const AudioFrame* capture, size_t frames,
                                                                   uint8_t* adc) {
  for (size_t i = 0; i < frames; ++i) {
    float mix = 0.0f;
    if (t.line[0]) mix += capture[i].left * s.line[0];
    if (t.line[1]) mix += capture[i].right * s.line[1];
    if (t.mic) mix += capture[i].left * s.mic;
    // In float: the same bytes as AnalogAdcSample's double form (times 128 is exact).
    adc[i] = uint8_t(RoundClampedByteInLoop(mix * s.inGainLeft * 128.0f) + 128);
  }
}
ZUL_AVX2_DISPATCH(ZUL_ROUNDING_LOOP, , void, AdcBlock,
                  (const Settings s, const Terms t, const AudioFrame* capture, size_t frames, uint8_t* adc),
                  (s, t, capture, frames, adc))

}  // namespace

void AnalogAdcBlock(const AudioFrame* capture, size_t frames, uint8_t* adc) {
  Refresh();
  AdcBlock(path.s, path.adc, capture, frames, adc);
}

void AnalogAdcFmBlock(const AudioFrame* capture, const AudioFrame* fm, size_t frames, uint8_t* adc) {
  Refresh();
  // With neither FM term switched to the ADC, its bytes are the capture's.
  if (!path.adc.midi[0] && !path.adc.midi[1])
    AdcBlock(path.s, path.adc, capture, frames, adc);
  else
    AdcFmLoop(path.s, path.adc, capture, fm, frames, adc);
}

const AudioFrame* AnalogDacOnlyFrames() {
  Refresh();
  const Terms& t = path.out;
  bool toned = path.bass[0].active || path.bass[1].active || path.treble[0].active || path.treble[1].active;
  if (path.fmHeard || t.line[0] || t.line[1] || t.mic || toned) return nullptr;
  if (!path.dacOnly) {
    for (int level = 0; level < 256; ++level) path.dacFrames[level] = AnalogOutputFrame(uint8_t(level), {}, {});
    path.dacOnly = true;
  }
  return path.dacFrames;
}
