// The FM path's converter candidates, from the chip's 49716 Hz to an output
// rate, compared by cost and by quality in the audible band (up to 20 kHz at
// 44.1 kHz, the same fraction of the band at other rates):
//   cost      ns an output frame, stereo, in the path's 64-frame blocks;
//   ripple    the largest gain error of a tone in the band, dB;
//   spurs     the worst power that lands in the band, of a tone anywhere in
//             the chip's range (aliases and images), dB below the tone;
//   song      an FM passage (bright voices and the rhythm's noise), and with
//             --calls a real song's chip output (the calls bench_fm_song
//             --keep-calls recorded), against the best libsamplerate
//             converter: the difference's power in the band, dB below the
//             passage's own.
// This is the spectral comparison that stands in for listening.
//   bench_fm_converter [--calls=FILE] [RATE...]     (default 44100 22050 48000)
//   bench_fm_converter --response [RATE...]         today's converter by frequency
#include <samplerate.h>
#if ZUL_HAVE_SOXR
#include <soxr.h>
#endif

extern "C" {
#include <adplug/nukedopl.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/audio/fm_resampler.h"

namespace {

constexpr uint32_t NativeHz = 49716;
constexpr size_t Block = 64;
constexpr size_t Capacity = 4 * Block + 16;

struct Candidate {
  std::string name;
  int srcType = -1;  // a libsamplerate converter, or -1: ours
  FmResamplerDesign design;
  int soxrRecipe = -1;  // a libsoxr quality, when built with it
};

// Stereo 16-bit frames through a candidate, in blocks; the left channel out.
std::vector<float> Convert(const Candidate& c, const std::vector<int16_t>& in, uint32_t outRate, double* nsPerFrame = nullptr) {
  std::vector<float> out;
  out.reserve(size_t(double(in.size() / 2) * outRate / NativeHz) + Capacity);
  size_t frames = in.size() / 2;
  auto start = std::chrono::steady_clock::now();
#if ZUL_HAVE_SOXR
  if (c.soxrRecipe >= 0) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(unsigned(c.soxrRecipe), 0);
    soxr_t soxr = soxr_create(NativeHz, outRate, 2, &error, &io, &quality, nullptr);
    float res[2 * Capacity];
    for (size_t b = 0; b + Block <= frames && !error; b += Block) {
      size_t used = 0, made = 0;
      error = soxr_process(soxr, &in[2 * b], Block, &used, res, Capacity, &made);
      for (size_t i = 0; i < made; ++i) out.push_back(res[2 * i]);
    }
    soxr_delete(soxr);
  } else
#endif
  if (c.srcType >= 0) {
    int error = 0;
    SRC_STATE* src = src_new(c.srcType, 2, &error);
    float stage[2 * Block], res[2 * Capacity];
    for (size_t b = 0; b + Block <= frames; b += Block) {
      src_short_to_float_array(&in[2 * b], stage, int(2 * Block));
      size_t used = 0;
      while (used < Block) {
        SRC_DATA d{};
        d.data_in = stage + 2 * used;
        d.input_frames = long(Block - used);
        d.data_out = res;
        d.output_frames = long(Capacity);
        d.src_ratio = double(outRate) / NativeHz;
        if (src_process(src, &d) != 0 || (d.input_frames_used == 0 && d.output_frames_gen == 0)) break;
        used += size_t(d.input_frames_used);
        for (long i = 0; i < d.output_frames_gen; ++i) out.push_back(res[2 * i]);
      }
    }
    src_delete(src);
  } else {
    FmResampler r;
    r.Configure(NativeHz, outRate, c.design);
    start = std::chrono::steady_clock::now();
    AudioFrame res[Capacity];
    for (size_t b = 0; b + Block <= frames; b += Block) {
      size_t n = r.Process(&in[2 * b], Block, res, Capacity);
      for (size_t i = 0; i < n; ++i) out.push_back(res[i].left);
    }
  }
  if (nsPerFrame)
    *nsPerFrame = 1e9 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(out.size());
  return out;
}

std::vector<int16_t> Tone(double freq, double seconds, double amplitude = 0.5) {
  size_t n = size_t(seconds * NativeHz);
  std::vector<int16_t> s(2 * n);
  for (size_t i = 0; i < n; ++i) {
    double v = amplitude * std::sin(2 * M_PI * freq * double(i) / NativeHz);
    s[2 * i] = s[2 * i + 1] = int16_t(std::lround(32767 * v));
  }
  return s;
}

void Fft(std::vector<std::complex<double>>& a) {
  size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> x = 1;
      for (size_t k = 0; k < len / 2; ++k, x *= w) {
        auto u = a[i + k], v = a[i + k + len / 2] * x;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

constexpr size_t FftSize = 32768;

// Power of x[from, from + FftSize) in bins up to `band` Hz, with a
// Blackman-Harris window, scaled so a full-scale sine's power is 0.5.
double BandPower(const std::vector<double>& x, size_t from, double band, uint32_t rate) {
  std::vector<std::complex<double>> a(FftSize);
  double wsum2 = 0;
  for (size_t i = 0; i < FftSize; ++i) {
    double t = 2 * M_PI * double(i) / double(FftSize);
    double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    a[i] = x[from + i] * w;
    wsum2 += w * w;
  }
  Fft(a);
  size_t top = std::min(FftSize / 2, size_t(band * double(FftSize) / rate));
  double p = 0;
  for (size_t k = 1; k <= top; ++k) p += 2 * std::norm(a[k]);
  return p / (wsum2 * double(FftSize));
}

struct ToneResult {
  double gain;      // the tone's amplitude out over in
  double spurs;     // in-band power left over after the tone, over the tone's power
};

// A tone through the candidate: its fitted amplitude, and what else lands in the band.
ToneResult MeasureTone(const Candidate& c, double freq, uint32_t outRate, double band) {
  const double amplitude = 0.5;
  std::vector<int16_t> in = Tone(freq, 0.3 + double(FftSize) / outRate, amplitude);
  std::vector<float> out = Convert(c, in, outRate);
  size_t from = size_t(0.2 * outRate);
  std::vector<double> x(out.begin(), out.end());
  double gain = 0;
  if (freq < outRate / 2.0) {
    // Least squares fit of a sine and a cosine at the tone's frequency.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < from + FftSize; ++i) {
      double t = 2 * M_PI * freq * double(i) / outRate, s = std::sin(t), k = std::cos(t);
      ss += s * s, sc += s * k, cc += k * k, xs += x[i] * s, xc += x[i] * k;
    }
    double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    for (size_t i = from; i < from + FftSize; ++i) {
      double t = 2 * M_PI * freq * double(i) / outRate;
      x[i] -= a * std::sin(t) + b * std::cos(t);
    }
    gain = std::hypot(a, b) / amplitude;
  }
  double spurs = BandPower(x, from, band, outRate) / (amplitude * amplitude / 2);
  return {gain, spurs};
}

double Db(double power) { return 10 * std::log10(std::max(power, 1e-30)); }

// Bright FM voices across the range and the rhythm's noise, from the chip.
std::vector<int16_t> FmPassage(double seconds) {
  opl3_chip chip;
  OPL3_Reset(&chip, NativeHz);
  OPL3_WriteReg(&chip, 0x105, 1);
  auto voice = [&](int ch, int block, int fnum) {
    static const uint8_t op[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
    int m = op[ch], cr = m + 3;
    OPL3_WriteReg(&chip, uint16_t(0x20 + m), 0x21), OPL3_WriteReg(&chip, uint16_t(0x20 + cr), 0x23);
    OPL3_WriteReg(&chip, uint16_t(0x40 + m), 0x08), OPL3_WriteReg(&chip, uint16_t(0x40 + cr), 0x00);
    OPL3_WriteReg(&chip, uint16_t(0x60 + m), 0xF4), OPL3_WriteReg(&chip, uint16_t(0x60 + cr), 0xF3);
    OPL3_WriteReg(&chip, uint16_t(0x80 + m), 0x35), OPL3_WriteReg(&chip, uint16_t(0x80 + cr), 0x35);
    OPL3_WriteReg(&chip, uint16_t(0xE0 + m), 0x02);
    OPL3_WriteReg(&chip, uint16_t(0xC0 + ch), 0x3E);  // feedback, both outputs
    OPL3_WriteReg(&chip, uint16_t(0xA0 + ch), uint8_t(fnum));
    OPL3_WriteReg(&chip, uint16_t(0xB0 + ch), uint8_t(0x20 | block << 2 | fnum >> 8));
  };
  size_t n = size_t(seconds * NativeHz);
  std::vector<int16_t> s(2 * n);
  for (size_t i = 0; i < n; ++i) {
    if (i % (NativeHz / 4) == 0) {
      int step = int(i / (NativeHz / 4));
      voice(step % 6, 2 + step % 6, 0x200 + 37 * (step % 7));
      OPL3_WriteReg(&chip, 0xBD, uint8_t(0x20 | (step & 1)));  // rhythm on, hi-hat keyed every other step
      OPL3_WriteReg(&chip, 0x51, 0x00), OPL3_WriteReg(&chip, 0x71, 0xF6), OPL3_WriteReg(&chip, 0xC7, 0x30);
    }
    OPL3_Generate(&chip, &s[2 * i]);
  }
  return s;
}

// The chip's output for the calls bench_fm_song recorded: 'R' rate(u32),
// 'W' reg(u16) value(u8), 'G' frames(u32).
std::vector<int16_t> ReplayCalls(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<int16_t> s;
  if (!f) return s;
  static opl3_chip chip;
  OPL3_Reset(&chip, NativeHz);
  int kind;
  while ((kind = std::fgetc(f)) != EOF) {
    uint32_t a = 0;
    uint16_t reg = 0;
    uint8_t v = 0;
    if (kind == 'W') {
      if (std::fread(&reg, 2, 1, f) != 1 || std::fread(&v, 1, 1, f) != 1) break;
      OPL3_WriteReg(&chip, reg, v);
      continue;
    }
    if (std::fread(&a, 4, 1, f) != 1) break;
    if (kind == 'R') OPL3_Reset(&chip, a);
    for (uint32_t i = 0; kind == 'G' && i < a; ++i) {
      Bit16s out[2];
      OPL3_Generate(&chip, out);
      s.push_back(out[0]), s.push_back(out[1]);
    }
  }
  std::fclose(f);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> rates;
  bool response = false;
  std::string calls;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--response") response = true;
    else if (a.rfind("--calls=", 0) == 0) calls = a.substr(8);
    else rates.push_back(uint32_t(std::atoi(argv[i])));
  }
  if (rates.empty()) rates = {44100, 22050, 48000};
  std::vector<Candidate> candidates = {
      {"libsamplerate sinc fastest (today)", SRC_SINC_FASTEST, {}},
      {"libsamplerate sinc medium", SRC_SINC_MEDIUM_QUALITY, {}},
      {"libsamplerate linear", SRC_LINEAR, {}},
  };
#if ZUL_HAVE_SOXR
  candidates.push_back({"libsoxr quick (cubic)", -1, {}, SOXR_QQ});
  candidates.push_back({"libsoxr low (16-bit)", -1, {}, SOXR_LQ});
  candidates.push_back({"libsoxr medium (16-bit)", -1, {}, SOXR_MQ});
  candidates.push_back({"libsoxr high (20-bit)", -1, {}, SOXR_HQ});
#endif
  // The FM path's own design ({20, 0.91, 11}) and its neighbours.
  const FmResamplerDesign designs[] = {{16, 0.90, 10.0}, {18, 0.91, 11.0}, {20, 0.91, 11.0}, {24, 0.91, 12.0}};
  for (const FmResamplerDesign& d : designs) {
    char name[96];
    std::snprintf(name, sizeof name, "polyphase FIR, half %u, cut-off %.2f, beta %.1f", d.halfLength, d.cutoff, d.beta);
    candidates.push_back({name, -1, d});
  }
  const Candidate reference{"libsamplerate sinc best", SRC_SINC_BEST_QUALITY, {}};
  if (response) {
    // Today's converter's gain and in-band spurs by frequency.
    for (uint32_t rate : rates)
      for (double f = 0.70 * rate / 2; f < NativeHz / 2.0; f += 0.02 * rate / 2) {
        ToneResult t = MeasureTone(candidates[0], f, rate, rate / 2.0);
        std::printf("%u Hz: %6.0f Hz  gain %8.3f dB  spurs %7.1f dB\n", rate, f, 20 * std::log10(std::max(t.gain, 1e-9)), Db(t.spurs));
      }
    return 0;
  }
  std::vector<int16_t> passage = calls.empty() ? FmPassage(6.0) : ReplayCalls(calls);
  if (passage.size() < 2 * NativeHz) {
    std::fprintf(stderr, "bench_fm_converter: no FM passage (%s)\n", calls.c_str());
    return 1;
  }
  for (uint32_t rate : rates) {
    double band = std::min(20000.0, 0.907 * rate / 2);
    std::vector<float> ref = Convert(reference, passage, rate);
    std::printf("\n%u Hz, band to %.0f Hz\n%-48s %8s %8s %8s %8s %8s %8s\n", rate, band, "converter", "ns/frame",
                "ripple", "0.8 Nyq", "0.9 Nyq", "spurs", "song");
    for (const Candidate& c : candidates) {
      std::vector<double> cost;
      for (int k = 0; k < 5; ++k) {
        double ns = 0;
        Convert(c, passage, rate, &ns);
        cost.push_back(ns);
      }
      std::sort(cost.begin(), cost.end());
      double ripple = 0, spurs = 0;
      for (double f = 20; f < NativeHz / 2.0; f *= 1.07) {
        ToneResult t = MeasureTone(c, f, rate, band);
        if (f <= 0.72 * rate / 2) ripple = std::max(ripple, std::fabs(20 * std::log10(t.gain)));
        spurs = std::max(spurs, t.spurs);
      }
      for (double f = band; f < NativeHz / 2.0; f += 150) spurs = std::max(spurs, MeasureTone(c, f, rate, band).spurs);
      double at80 = 20 * std::log10(MeasureTone(c, 0.8 * rate / 2, rate, band).gain);
      double at90 = 20 * std::log10(MeasureTone(c, 0.9 * rate / 2, rate, band).gain);
      std::vector<float> got = Convert(c, passage, rate);
      size_t n = std::min(got.size(), ref.size()), from = size_t(0.5 * rate);
      std::vector<double> diff(n), sig(n);
      for (size_t i = 0; i < n; ++i) diff[i] = double(got[i]) - ref[i], sig[i] = ref[i];
      double err = 0, pow = 0;
      for (size_t at = from; at + FftSize <= n; at += FftSize) err += BandPower(diff, at, band, rate), pow += BandPower(sig, at, band, rate);
      std::printf("%-48s %8.1f %8.4f %8.2f %8.2f %8.1f %8.1f\n", c.name.c_str(), cost[2], ripple, at80, at90, Db(spurs),
                  Db(err / pow));
    }
  }
  return 0;
}
