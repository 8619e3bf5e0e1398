// A stereo converter from one fixed sample rate to another: a polyphase FIR
// (a Kaiser-windowed sinc) with one row of taps for each phase an output
// frame can fall on. Cheap per frame: two dot products of short rows.
//
// Output frame n is input time n * in / out (frame 0 at input frame 0), made
// as soon as the filter's reach past that time has come in; input before the
// first frame is silence. Configure and MakeRows allocate; Reset, Process
// after MakeRows, and SkipSilence do not. The rows cost a few milliseconds
// to make: Process makes them the first time it needs them. Silence after
// silence needs no rows: it gives silence, only counted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/audio/audio_host.h"

struct FmResamplerDesign {
  // Half the filter's length, in frames of the lower of the two rates.
  uint32_t halfLength = 20;
  // The filter's cut-off, as a fraction of the lower rate's half, and the
  // Kaiser window's beta.
  double cutoff = 0.91;
  double beta = 11.0;
};

class FmResampler {
 public:
  void Configure(uint32_t inRate, uint32_t outRate, const FmResamplerDesign& design = {});
  void MakeRows();
  // Silence for history, at input frame 0 and output frame 0.
  void Reset();
  // Takes `frames` interleaved stereo input frames and puts the output
  // frames they complete into `out`, at most `capacity` (one block's worth
  // at the highest output rate is enough); returns how many it put.
  size_t Process(const int16_t* in, size_t frames, AudioFrame* out, size_t capacity);
  // The same as Process on `frames` frames of silence while every frame the
  // filter holds is silence already, as after Reset or a run of silence as
  // long as the filter (then each output frame is silence): returns how many
  // output frames they complete, in constant time.
  uint64_t SkipSilence(uint64_t frames);
  // Input frames the filter reaches past an output frame's time.
  uint32_t LookAhead() const { return taps_ / 2; }

 private:
  void Produce(AudioFrame& frame) const;
  void Advance(uint64_t outputs);

  FmResamplerDesign design_;
  uint32_t inRate_ = 0, outRate_ = 0;
  uint32_t reach_ = 0;       // the window's half-length, in input frames
  uint32_t phases_ = 0;      // output frames in one cycle of the two rates
  uint32_t unit_ = 0;        // what the fraction counts in: phases_, or outRate_ when blended
  uint32_t stepWhole_ = 0, stepFraction_ = 0;  // an output frame's move, in whole frames and units
  uint32_t taps_ = 0;        // a row's length, a multiple of 8
  bool interpolated_ = false;  // too many phases: rows of a finer grid, blended
  // Rows of taps_: exact, one for each output frame of a cycle, in the order
  // the frames use them (so they are read straight through); blended, the
  // grid's phases_ + 1 in order of phase.
  std::vector<float> rows_;
  uint32_t slot_ = 0;        // exact: the next output frame's row
  // The last taps_ input frames of each channel, twice over, so that the
  // newest taps_ are always one run.
  std::vector<float> left_, right_;
  size_t write_ = 0;         // where the next input frame goes, below taps_
  uint64_t received_ = 0;    // input frames taken since Reset
  uint64_t silentRun_ = 0;   // the newest input frames that are silence
  uint64_t nextIndex_ = 0;   // output frame n's input frame, floor(n * in / out)
  uint32_t nextPhase_ = 0;   // and its fraction, in unit_
};
