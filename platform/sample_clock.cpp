// Sample clock between the DSP and the audio host.
#include "platform/sample_clock.h"

#include <atomic>

#include "platform/analog_path.h"
#include "platform/clock.h"
#include "platform/opl3.h"
#include "platform/sb16_mixer.h"

namespace {

// A single-producer single-consumer ring of bytes with free-running indices.
// The producer never waits: when the consumer falls a whole ring behind, old
// bytes are overwritten, and the consumer skips to what is current anyway.
class ByteRing {
 public:
  static constexpr uint64_t Size = 1u << 15;

  void Clear() {
    write_.store(0);
    read_.store(0);
    mark_.store(0);
  }
  // Producer side.
  void Push(uint8_t b) {
    uint64_t w = write_.load(std::memory_order_relaxed);
    slots_[w & (Size - 1)].store(b, std::memory_order_relaxed);
    write_.store(w + 1, std::memory_order_release);
  }
  // Producer side: marks the start of the newest block of bytes.
  void Mark() { mark_.store(write_.load(std::memory_order_relaxed), std::memory_order_release); }
  // Consumer side.
  uint64_t Queued() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed); }
  bool Pop(uint8_t& b) {
    uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    b = slots_[r & (Size - 1)].load(std::memory_order_relaxed);
    read_.store(r + 1, std::memory_order_relaxed);
    return true;
  }
  // Consumer side: drops everything older than the newest `keep` bytes.
  void KeepNewest(uint64_t keep) {
    uint64_t w = write_.load(std::memory_order_acquire);
    if (w - read_.load(std::memory_order_relaxed) > keep) read_.store(w - keep, std::memory_order_relaxed);
  }
  // Consumer side: drops everything before the newest mark.
  void SkipToMark() {
    uint64_t m = mark_.load(std::memory_order_acquire);
    if (read_.load(std::memory_order_relaxed) < m) read_.store(m, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint8_t> slots_[Size] = {};
  std::atomic<uint64_t> write_{0}, read_{0}, mark_{0};
};

struct SampleClock {
  AudioHost* host = nullptr;
  bool live = false;
  std::function<void()> onInputEnd;
  // Offline: one sample period is periodNanos and periodRemainder / rate
  // nanoseconds; the remainder is carried, so that virtual time stays on the
  // exact frame times instead of falling behind them (31 ppm at 44.1 kHz).
  uint64_t periodNanos = 0;
  uint32_t periodRemainder = 0, rate = 0, carried = 0;
  uint64_t taken = 0;          // input frames taken so far
  bool inputEnded = false;
  bool periodOpen = false;     // an output period began with the last input
  bool keepDac = false;        // offline: the host keeps the DAC's bytes
  AudioFrame lastCapture, lastFm;
  std::atomic<uint8_t> dac{128};
  uint32_t seenSequence = 0;   // live: input sequence before the last failed try
};

// Offline: the input block being converted and what the mixer makes of it.
// The ADC bytes and the output frames by DAC level are worked out from the
// mixer registers as they stood at mixerWrites, so they are used only while
// the mixer's write count stays there; the bytes of the rest of the block
// are worked out again when it moves.
struct OfflineBlock {
  const AudioFrame* frames = nullptr;
  size_t count = 0, next = 0;
  bool mixerKnown = false;
  uint32_t mixerWrites = 0;
  bool fmHeard = false;
  const AudioFrame* dacFrames = nullptr;  // null while the output needs the whole path
  uint8_t adc[OfflineBlockFrames];        // valid from next on while the FM chip is not heard
  // The output not yet handed to the host: frames, or while dacFrames holds
  // DAC levels, never both at once.
  AudioFrame out[OfflineBlockFrames];
  uint8_t levels[OfflineBlockFrames];
  size_t outCount = 0, levelCount = 0;
};

SampleClock sc;
OfflineBlock ob;
// Live: ADC bytes from the audio thread to the main thread, and DAC bytes back.
ByteRing adcRing, dacRing;
// Live, audio thread only: the level the DAC holds between written samples.
uint8_t heldDac = 128;
constexpr uint32_t RenderChunk = 1024;
uint8_t adcScratch[RenderChunk];

// The FM chip's output for this period. Muted on both MIDI volumes it is heard
// nowhere, so the synthesizer is not run (it catches up when unmuted).
AudioFrame FmFrame() { return AnalogFmHeard() ? OplRenderFrame() : AudioFrame{}; }

[[gnu::noinline]] void FlushOutput() {
  if (ob.outCount > 0) sc.host->WriteFrames(ob.out, ob.outCount);
  ob.outCount = 0;
}

// Before dacFrames changes, and before frames are queued behind them.
[[gnu::noinline]] void FlushLevels() {
  if (ob.levelCount > 0) sc.host->WriteDacLevels(ob.levels, ob.levelCount, ob.dacFrames);
  ob.levelCount = 0;
}

[[gnu::noinline]] AudioFrame FullOutputFrame() { return AnalogOutputFrame(sc.dac, sc.lastCapture, sc.lastFm); }

// Inline, as every conversion closes a period: while the output depends on
// the DAC alone the period is queued as its level, the whole analogue path
// and the host's writes are out of line.
[[gnu::always_inline]] inline void ClosePeriod() {
  if (!sc.periodOpen) return;
  sc.periodOpen = false;
  if (ob.dacFrames) {
    if (ob.outCount > 0) FlushOutput();
    ob.levels[ob.levelCount++] = sc.dac.load(std::memory_order_relaxed);
    if (ob.levelCount == OfflineBlockFrames) FlushLevels();
    return;
  }
  if (ob.levelCount > 0) FlushLevels();
  ob.out[ob.outCount++] = FullOutputFrame();
  if (ob.outCount == OfflineBlockFrames) FlushOutput();
}

void WorkOutAdcBytes() {
  if (!ob.fmHeard && ob.next < ob.count) AnalogAdcBlock(ob.frames + ob.next, ob.count - ob.next, ob.adc + ob.next);
}

[[gnu::noinline]] void MixerMoved(uint32_t writes) {
  FlushLevels();
  ob.mixerKnown = true;
  ob.mixerWrites = writes;
  ob.fmHeard = AnalogFmHeard();
  ob.dacFrames = AnalogDacOnlyFrames();
  WorkOutAdcBytes();
}

[[gnu::noinline]] void NextBlock() {
  ob.count = sc.host->ReadBlock(ob.frames);
  ob.next = 0;
  WorkOutAdcBytes();
}

// The next input frame and its ADC byte; false at the end of the input.
[[gnu::always_inline]] inline bool NextInput(uint8_t& adcByte) {
  if (ob.next == ob.count) {
    NextBlock();
    if (ob.count == 0) return false;
  }
  sc.lastCapture = ob.frames[ob.next];
  if (ob.fmHeard) {
    sc.lastFm = OplRenderFrame();
    adcByte = AnalogAdcSample(sc.lastCapture, sc.lastFm);
  } else {
    sc.lastFm = AudioFrame{};
    adcByte = ob.adc[ob.next];
  }
  ++ob.next;
  return true;
}

// The key commands and the machine's events may have written the mixer
// since the last look.
[[gnu::always_inline]] inline void CheckMixer() {
  uint32_t writes = Sb16MixerWriteCount();
  if (!ob.mixerKnown || writes != ob.mixerWrites) MixerMoved(writes);
}

bool OfflineInput(uint8_t& adcByte) {
  CheckMixer();
  ClosePeriod();
  // One sample period passes per conversion; events due meanwhile run now.
  uint64_t period = sc.periodNanos;
  sc.carried += sc.periodRemainder;
  if (sc.carried >= sc.rate) {
    sc.carried -= sc.rate;
    ++period;
  }
  AdvanceClockTo(MachineNanos() + period);
  CheckMixer();
  if (!sc.inputEnded && NextInput(adcByte)) {
    sc.periodOpen = true;
    ++sc.taken;
    return true;
  }
  sc.lastCapture = AudioFrame{};
  if (!sc.inputEnded) {
    sc.inputEnded = true;
    if (sc.onInputEnd) sc.onInputEnd();
  }
  // Conversions after the end of the input (while the program winds down)
  // open no period: the output holds one frame per input frame.
  sc.lastFm = FmFrame();
  adcByte = AnalogAdcSample(sc.lastCapture, sc.lastFm);
  return true;
}

}  // namespace

void SampleClockInit(AudioHost* host, std::function<void()> onInputEnd) {
  sc.host = host;
  sc.live = host && !host->offline();
  sc.onInputEnd = std::move(onInputEnd);
  sc.rate = host ? host->rate() : 0;
  sc.periodNanos = sc.rate ? 1000000000ull / sc.rate : 0;
  sc.periodRemainder = sc.rate ? uint32_t(1000000000ull % sc.rate) : 0;
  sc.carried = 0;
  sc.taken = 0;
  sc.inputEnded = false;
  sc.periodOpen = false;
  sc.lastCapture = sc.lastFm = AudioFrame{};
  sc.keepDac = host && host->keepsDacBytes();
  ob.frames = nullptr;
  ob.count = ob.next = ob.outCount = ob.levelCount = 0;
  ob.mixerKnown = false;
  sc.dac = 128;
  sc.seenSequence = 0;
  adcRing.Clear();
  dacRing.Clear();
  heldDac = 128;
}

bool SampleClockTryInput(uint8_t& adcByte) {
  if (!sc.host) {
    adcByte = 128;
    return true;
  }
  if (!sc.live) return OfflineInput(adcByte);
  sc.seenSequence = sc.host->InputSequence();
  // A main loop that fell behind (a dialog, a calculation) resumes with the
  // newest period instead of working through stale input.
  adcRing.SkipToMark();
  if (!adcRing.Pop(adcByte)) {
    if (!sc.host->failed()) return false;
    adcByte = 128;  // the stream is gone: silence, paced by WaitForInput
    sc.host->WaitForInput(sc.seenSequence);
  }
  ++sc.taken;
  return true;
}

void SampleClockWaitInput() {
  if (sc.live) sc.host->WaitForInput(sc.seenSequence);
}

void SampleClockWriteDac(uint8_t level) {
  // A release store: no reader needs a total order, and a locked exchange on
  // every sample stalls the stores of the pass behind it.
  sc.dac.store(level, std::memory_order_release);
  if (sc.live) {
    dacRing.Push(level);
  } else if (sc.keepDac && !sc.inputEnded) {
    // The samples the program writes while it winds down after the end of the
    // input are not part of the render, as they are not in the line output.
    sc.host->WriteDacByte(level);
  }
}

uint8_t SampleClockDacLevel() { return sc.dac; }

void SampleClockFinish() {
  if (!sc.host || sc.live) return;
  CheckMixer();
  ClosePeriod();
  FlushLevels();
  FlushOutput();
}

uint64_t SampleClockInputCount() { return sc.taken; }

void SampleClockRenderPeriod(const AudioFrame* capture, AudioFrame* output, uint32_t frames) {
  // The DAC bytes made from the previous period play now, one per frame; a
  // late main loop leaves fewer and the DAC holds its level for the rest.
  // Bytes older than one period are dropped so the latency stays bounded.
  dacRing.KeepNewest(frames);
  uint64_t playable = dacRing.Queued();
  bool marked = false;
  for (uint32_t start = 0; start < frames; start += RenderChunk) {
    uint32_t n = frames - start < RenderChunk ? frames - start : RenderChunk;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b;
      if (playable > 0 && dacRing.Pop(b)) {
        heldDac = b;
        --playable;
      }
      AudioFrame fm = FmFrame();
      const AudioFrame& in = capture[start + i];
      adcScratch[i] = AnalogAdcSample(in, fm);
      output[start + i] = AnalogOutputFrame(heldDac, in, fm);
    }
    if (!marked) adcRing.Mark();
    marked = true;
    for (uint32_t i = 0; i < n; ++i) adcRing.Push(adcScratch[i]);
  }
}
