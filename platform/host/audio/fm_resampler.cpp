// A polyphase FIR converter; see fm_resampler.h.
#include "platform/host/audio/fm_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/devices/rounding.h"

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

typedef float Lanes __attribute__((vector_size(32)));
typedef float Quad __attribute__((vector_size(16)));

// Both channels' dot products with one row: eight partial sums each, every
// one a product then a sum (never fused), added in a fixed order, so the
// same bits on every build and processor. `Taps` 0: taps frames, known
// only when run.
template <uint32_t Taps>
[[gnu::always_inline]] inline AudioFrame DotPairOf(const float* left, const float* right, const float* row,
                                                   uint32_t taps) {
  if (Taps != 0) taps = Taps;
  Lanes l = {}, r = {};
  for (uint32_t j = 0; j < taps; j += 8) {
    Lanes a, b, c;
    __builtin_memcpy(&a, left + j, sizeof a);
    __builtin_memcpy(&b, right + j, sizeof b);
    __builtin_memcpy(&c, row + j, sizeof c);
    l += a * c;
    r += b * c;
  }
  // ((s0 + s4) + (s1 + s5)) + ((s2 + s6) + (s3 + s7)) for both channels at
  // once: lane sums, then pairs, then the two halves (each addition is the
  // same as written out, so the same bits).
  Quad lq = __builtin_shufflevector(l, l, 0, 1, 2, 3) + __builtin_shufflevector(l, l, 4, 5, 6, 7);
  Quad rq = __builtin_shufflevector(r, r, 0, 1, 2, 3) + __builtin_shufflevector(r, r, 4, 5, 6, 7);
  Quad pairs = __builtin_shufflevector(lq, rq, 0, 2, 4, 6) + __builtin_shufflevector(lq, rq, 1, 3, 5, 7);
  Quad sums = __builtin_shufflevector(pairs, pairs, 0, 2, 0, 2) + __builtin_shufflevector(pairs, pairs, 1, 3, 1, 3);
  return AudioFrame{sums[0], sums[1]};
}

// The usual length (a half length of 20 from the chip's rate down) with its
// loop laid out in full.
[[gnu::always_inline]] inline AudioFrame DotPairBody(const float* left, const float* right, const float* row,
                                                     uint32_t taps) {
  if (taps == 48) return DotPairOf<48>(left, right, row, taps);
  return DotPairOf<0>(left, right, row, taps);
}
ZUL_AVX2_DISPATCH(, , AudioFrame, DotPair, (const float* left, const float* right, const float* row, uint32_t taps),
                  (left, right, row, taps))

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
  left_.assign(2 * size_t(taps_) + ChunkFrames, 0.0f);
  right_.assign(2 * size_t(taps_) + ChunkFrames, 0.0f);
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
  fill_ = taps_;
  received_ = 0;
  silentRun_ = taps_;
  nextIndex_ = 0;
  nextPhase_ = 0;
  slot_ = 0;
}

// An output frame of the blended grid, from its window of taps_ frames.
void FmResampler::Produce(const float* l, const float* r, AudioFrame& frame) const {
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
  // The history's newest taps_ frames are silence, so they stand for the
  // newest frames whatever they are numbered.
  received_ += frames;
  silentRun_ += frames;
  if (received_ <= nextIndex_ + half) return 0;
  // Output frames m = 0, 1, ... while index(m) + half < received_, where
  // index(m) = (nextIndex_ * unit + nextPhase_ + m * per) / unit.
  uint64_t unit = unit_, per = uint64_t(stepWhole_) * unit_ + stepFraction_;
  uint64_t limit = (received_ - half) * unit - (nextIndex_ * unit + nextPhase_);
  uint64_t outputs = (limit + per - 1) / per;
  Advance(outputs);
  return outputs;
}

// Room for `frames` more input frames after the history's end, moving the
// frames still needed (the newest taps_, more when outputs are waiting) to
// the front.
void FmResampler::MakeRoom(size_t frames) {
  if (fill_ + frames <= left_.size()) return;
  uint64_t half = taps_ / 2;
  uint64_t waiting = received_ > nextIndex_ + half ? received_ - (nextIndex_ + half) : 0;
  size_t keep = size_t(std::min<uint64_t>(taps_ + waiting, left_.size() - frames));
  keep = std::min(keep, fill_);
  std::copy(left_.begin() + std::ptrdiff_t(fill_ - keep), left_.begin() + std::ptrdiff_t(fill_), left_.begin());
  std::copy(right_.begin() + std::ptrdiff_t(fill_ - keep), right_.begin() + std::ptrdiff_t(fill_), right_.begin());
  fill_ = keep;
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
  for (size_t done = 0; done < frames;) {
    size_t n = std::min(frames - done, ChunkFrames);
    MakeRoom(n);
    float* l = left_.data() + fill_;
    float* r = right_.data() + fill_;
    const int16_t* chunk = in + 2 * done;
    for (size_t i = 0; i < n; ++i) {
      l[i] = float(chunk[2 * i]) * (1.0f / 32768);
      r[i] = float(chunk[2 * i + 1]) * (1.0f / 32768);
    }
    fill_ += n;
    received_ += n;
    done += n;
    made += Outputs(out + made, capacity - made);
  }
  return made;
}

// Output frames whose time lies before input frame received_ - half: every
// tap they need has come in. Each one's taps end at its input frame + half.
size_t FmResampler::Outputs(AudioFrame* out, size_t capacity) {
  uint64_t half = taps_ / 2;
  size_t made = 0;
  // The first tap's place in the history, kept to the oldest frame held.
  auto window = [&](uint64_t index) {
    uint64_t after = received_ - (index + half + 1);  // newer frames than its last tap
    return after < fill_ - taps_ ? fill_ - taps_ - size_t(after) : 0;
  };
  if (interpolated_) {
    while (made < capacity && nextIndex_ + half < received_) {
      size_t first = window(nextIndex_);
      Produce(left_.data() + first, right_.data() + first, out[made++]);
      Advance(1);
    }
    return made;
  }
  const float* left = left_.data();
  const float* right = right_.data();
  const float* rows = rows_.data();
  // Input frame `index` + half is held at fill_ - 1 - (received_ - 1 - (index + half)).
  const uint64_t received = received_, held = fill_ - taps_;
  uint64_t index = nextIndex_;
  uint32_t phase = nextPhase_, slot = slot_;
  while (made < capacity && index + half < received) {
    uint64_t after = received - (index + half + 1);
    size_t first = after < held ? size_t(held - after) : 0;
    out[made++] = DotPair(left + first, right + first, rows + size_t(slot) * taps_, taps_);
    if (++slot == phases_) slot = 0;
    index += stepWhole_;
    phase += stepFraction_;
    if (phase >= unit_) {
      phase -= unit_;
      ++index;
    }
  }
  nextIndex_ = index;
  nextPhase_ = phase;
  slot_ = slot;
  return made;
}
