// A polyphase FIR converter; see fm_resampler.h.
#include "platform/host/audio/fm_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Rows for at most this many phases; rates whose cycle is longer use a grid
// of this many and blend the two rows either side of each output frame.
constexpr uint32_t MaxPhases = 16384;
constexpr uint32_t GridPhases = 4096;

// The zeroth modified Bessel function, for the Kaiser window (polynomial
// fits, relative error below 2e-7: finer than the rows' floats).
double BesselI0(double x) {
  double ax = std::fabs(x);
  if (ax < 3.75) {
    double y = (x / 3.75) * (x / 3.75);
    return 1 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
  }
  double y = 3.75 / ax;
  return std::exp(ax) / std::sqrt(ax) *
         (0.39894228 + y * (0.01328592 + y * (0.00225319 + y * (-0.00157565 + y * (0.00916281 + y * (-0.02057706 +
          y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

// Both channels' dot products with one row: eight partial sums each, every
// one a product then a sum (never fused), added in a fixed order, so the
// same bits on every build and processor.
[[gnu::target_clones("avx2", "default")]] AudioFrame DotPair(const float* left, const float* right, const float* row,
                                                              uint32_t taps) {
  typedef float Lanes __attribute__((vector_size(32)));
  Lanes l = {}, r = {};
  for (uint32_t j = 0; j < taps; j += 8) {
    Lanes a, b, c;
    __builtin_memcpy(&a, left + j, sizeof a);
    __builtin_memcpy(&b, right + j, sizeof b);
    __builtin_memcpy(&c, row + j, sizeof c);
    l += a * c;
    r += b * c;
  }
  return AudioFrame{((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7])),
                    ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]))};
}

}  // namespace

void FmResampler::Configure(uint32_t inRate, uint32_t outRate, const FmResamplerDesign& design) {
  design_ = design;
  inRate_ = inRate;
  outRate_ = outRate;
  uint32_t g = std::gcd(inRate, outRate);
  uint32_t cycle = outRate / g;
  interpolated_ = cycle > MaxPhases;
  phases_ = interpolated_ ? GridPhases : cycle;
  // An output frame moves the input time on by in / out frames: per / unit_.
  unit_ = interpolated_ ? outRate : phases_;
  uint32_t per = interpolated_ ? inRate : inRate / g;
  stepWhole_ = per / unit_;
  stepFraction_ = per % unit_;
  // A lower output rate stretches the filter over more input frames.
  double scale = double(std::min(inRate, outRate)) / inRate;
  reach_ = uint32_t(std::ceil(design.halfLength / scale));
  taps_ = (2 * reach_ + 7) / 8 * 8;
  rows_.clear();
  left_.assign(2 * size_t(taps_), 0.0f);
  right_.assign(2 * size_t(taps_), 0.0f);
  Reset();
}

void FmResampler::MakeRows() {
  if (!rows_.empty() || taps_ == 0) return;
  double scale = double(std::min(inRate_, outRate_)) / inRate_;
  double fc = design_.cutoff * scale;  // of the input's half rate
  size_t rows = phases_ + (interpolated_ ? 1 : 0);
  std::vector<float> byPhase(rows * taps_, 0.0f);
  double i0Beta = BesselI0(design_.beta);
  std::vector<double> h(taps_);
  // Row p and row phases_ - p are each other's mirror image: half are made.
  for (size_t p = 0; p <= phases_ / 2; ++p) {
    // Row p: the output frame lies p / phases_ of a frame after input frame
    // k, and tap j multiplies input frame k - taps_ / 2 + 1 + j.
    double frac = double(p) / phases_;
    double sum = 0;
    for (uint32_t j = 0; j < taps_; ++j) {
      double t = double(taps_ / 2) - 1 - double(j) + frac;  // from that input frame to the output's time
      double x = t / reach_;
      h[j] = 0;
      if (std::fabs(x) >= 1) continue;
      double arg = M_PI * fc * t;
      double sinc = t == 0 ? 1.0 : std::sin(arg) / arg;
      h[j] = fc * sinc * BesselI0(design_.beta * std::sqrt(1 - x * x)) / i0Beta;
      sum += h[j];
    }
    size_t mirror = phases_ - p;
    for (uint32_t j = 0; j < taps_; ++j) {
      float v = float(h[j] / sum);
      byPhase[p * taps_ + j] = v;
      // Row phases_ (the blended grid's last) is row 0 one frame on.
      if (mirror < rows && mirror != p) byPhase[mirror * taps_ + (taps_ - 1 - j)] = v;
    }
  }
  if (interpolated_) {
    rows_ = std::move(byPhase);
    return;
  }
  // Output frame n of a cycle falls on phase n * per mod phases_.
  rows_.assign(rows * taps_, 0.0f);
  uint64_t per = uint64_t(stepWhole_) * unit_ + stepFraction_;
  for (size_t n = 0; n < rows; ++n) {
    size_t p = size_t(n * per % phases_);
    std::copy_n(byPhase.begin() + std::ptrdiff_t(p * taps_), taps_, rows_.begin() + std::ptrdiff_t(n * taps_));
  }
}
void FmResampler::Reset() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  write_ = 0;
  received_ = 0;
  silentRun_ = taps_;
  nextIndex_ = 0;
  nextPhase_ = 0;
  slot_ = 0;
}

void FmResampler::Produce(AudioFrame& frame) const {
  // The newest taps_ input frames, oldest first.
  const float* l = left_.data() + write_;
  const float* r = right_.data() + write_;
  if (!interpolated_) {
    frame = DotPair(l, r, rows_.data() + size_t(slot_) * taps_, taps_);
    return;
  }
  // nextPhase_ counts output frames in a cycle of outRate_: place it on the grid.
  uint64_t pos = uint64_t(nextPhase_) * GridPhases;
  uint32_t cell = uint32_t(pos / outRate_);
  float blend = float(double(pos % outRate_) / outRate_);
  const float* row0 = rows_.data() + size_t(cell) * taps_;
  const float* row1 = row0 + taps_;
  AudioFrame a = DotPair(l, r, row0, taps_), b = DotPair(l, r, row1, taps_);
  frame = AudioFrame{a.left + (b.left - a.left) * blend, a.right + (b.right - a.right) * blend};
}

// The next output frame's input time moves on by `outputs` frames' worth.
void FmResampler::Advance(uint64_t outputs) {
  uint64_t pos = uint64_t(nextPhase_) + outputs * stepFraction_;
  nextIndex_ += outputs * stepWhole_ + pos / unit_;
  nextPhase_ = uint32_t(pos % unit_);
  if (!interpolated_) slot_ = uint32_t((slot_ + outputs) % phases_);
}

uint64_t FmResampler::SkipSilence(uint64_t frames) {
  uint64_t half = taps_ / 2;
  received_ += frames;
  silentRun_ += frames;
  // The history is silence, so where the newest frame goes makes no odds.
  if (received_ <= nextIndex_ + half) return 0;
  // Output frames m = 0, 1, ... while index(m) + half < received_, where
  // index(m) = (nextIndex_ * unit + nextPhase_ + m * per) / unit.
  uint64_t unit = unit_, per = uint64_t(stepWhole_) * unit_ + stepFraction_;
  uint64_t limit = (received_ - half) * unit - (nextIndex_ * unit + nextPhase_);
  uint64_t outputs = (limit + per - 1) / per;
  Advance(outputs);
  return outputs;
}

size_t FmResampler::Process(const int16_t* in, size_t frames, AudioFrame* out, size_t capacity) {
  // The newest silent frames of this input, all of them when it is silence.
  size_t trailing = 0;
  while (trailing < frames && in[2 * (frames - 1 - trailing)] == 0 && in[2 * (frames - 1 - trailing) + 1] == 0)
    ++trailing;
  if (trailing == frames && silentRun_ >= taps_) {
    size_t made = size_t(std::min<uint64_t>(SkipSilence(frames), capacity));
    std::fill(out, out + made, AudioFrame{});
    return made;
  }
  silentRun_ = trailing == frames ? silentRun_ + frames : trailing;
  MakeRows();
  size_t made = 0;
  uint32_t half = taps_ / 2;
  for (size_t i = 0; i < frames; ++i) {
    float l = float(in[2 * i]) * (1.0f / 32768), r = float(in[2 * i + 1]) * (1.0f / 32768);
    left_[write_] = left_[write_ + taps_] = l;
    right_[write_] = right_[write_ + taps_] = r;
    write_ = write_ + 1 == taps_ ? 0 : write_ + 1;
    ++received_;
    // Output frames whose time lies before input frame received_ - half:
    // every tap they need has come in.
    while (made < capacity && nextIndex_ + half < received_) {
      Produce(out[made++]);
      if (!interpolated_ && ++slot_ == phases_) slot_ = 0;
      nextIndex_ += stepWhole_;
      nextPhase_ += stepFraction_;
      if (nextPhase_ >= unit_) {
        nextPhase_ -= unit_;
        ++nextIndex_;
      }
    }
  }
  return made;
}
