// Sample clock between the DSP and the audio host.
#include "platform/machine/sample_clock.h"

#include <algorithm>
#include <atomic>

#include "platform/bios/bios.h"
#include "platform/devices/analog_path.h"
#include "platform/machine/clock.h"
#include "platform/devices/opl3.h"
#include "platform/devices/sb16_mixer.h"
#include "platform/devices/sound_writes.h"
#include "platform/host/audio/audio_host.h"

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
  // Consumer side; `index` is the byte's place in the whole stream.
  bool Pop(uint8_t& b, uint64_t& index) {
    uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    b = slots_[r & (Size - 1)].load(std::memory_order_relaxed);
    read_.store(r + 1, std::memory_order_release);
    index = r;
    return true;
  }
  // Either side: the bytes the consumer has taken so far.
  uint64_t Taken() const { return read_.load(std::memory_order_acquire); }
  uint64_t Written() const { return write_.load(std::memory_order_relaxed); }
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
  std::function<void()> onOutputCut;
  // Offline: one sample period is periodNanos and a fraction of a
  // nanosecond, the remainder r / rate; the fractions are summed, so that
  // virtual time stays on the exact frame times instead of falling behind
  // them (31 ppm at 44.1 kHz). In 64-bit fixed point: periodFraction is
  // r * 2^64 / rate rounded up, and a nanosecond is added when the sum
  // `fraction` wraps. The rounding adds less than 1 / rate to the sum of the
  // first 2^64 / rate periods (decades of samples at 96 kHz), and the exact
  // sum's fraction is a multiple of 1 / rate below 1: every nanosecond is
  // added on the same period as with the exact remainder.
  uint64_t periodNanos = 0, periodFraction = 0, fraction = 0;
  uint32_t rate = 0;
  uint64_t taken = 0;          // input frames taken so far
  bool inputEnded = false;
  bool periodOpen = false;     // an output period began with the last input
  bool keepDac = false;        // offline: the host keeps the DAC's bytes
  bool offlineClock = false;   // the machine's clock is virtual
  // A DAC write has more to do than store the level: live, or offline
  // while the host keeps the DAC's bytes and the input goes on.
  bool dacFollowed = false;
  AudioFrame lastCapture, lastFm;
  std::atomic<uint8_t> dac{128};
  uint32_t seenSequence = 0;   // live: input sequence before the last failed try
};

// Live: the DAC bytes the main thread wrote, each filed under the stream
// index of the ADC sample it answers, so that the audio thread plays the
// output of exactly the samples it captured and knows which are missing.
class DacSlots {
 public:
  static constexpr uint64_t Size = 1u << 15;

  void Clear() {
    for (auto& slot : slots_) slot.store(Empty, std::memory_order_relaxed);
    answered_.store(0);
  }
  // Main thread; indices only grow.
  void Put(uint64_t index, uint8_t level) {
    slots_[index & (Size - 1)].store(index << 8 | level, std::memory_order_release);
    answered_.store(index + 1, std::memory_order_seq_cst);
  }
  // Audio thread: the byte written for `index`, if there is one.
  bool Get(uint64_t index, uint8_t& level) const {
    uint64_t v = slots_[index & (Size - 1)].load(std::memory_order_acquire);
    if (v == Empty || v >> 8 != index) return false;
    level = uint8_t(v);
    return true;
  }
  // One past the newest index answered.
  uint64_t Answered() const { return answered_.load(std::memory_order_seq_cst); }

 private:
  static constexpr uint64_t Empty = ~0ull;
  std::atomic<uint64_t> slots_[Size];
  std::atomic<uint64_t> answered_{0};
};

// Live: the periods the audio thread captured, and the lateness it counted.
constexpr uint32_t HoldFraction = 10;  // a stand-still: no input taken for 1/10 s

struct LivePeriods {
  // Audio thread only: stream index and length of the newest capture and of
  // the one before, and whether the main loop had begun before each.
  uint64_t start = 0, frames = 0, prevStart = 0, prevFrames = 0;
  bool counted = false, prevCounted = false;
  uint64_t takenAtCapture = 0;     // samples the main thread had taken then
  bool keepingUp = false;          // it took some during the period before
  uint64_t pendingPeriods = 0, pendingSamples = 0, pendingTaken = 0;
  // Shared.
  std::atomic<uint64_t> wantedEnd{0};  // one past the newest capture
  std::atomic<bool> mainStarted{false};
  std::atomic<uint64_t> latePeriods{0}, lateSamples{0};
  // Periods of a main loop that stood still (took no input for a while):
  // a dialog or a calculation holds the sound by design; they are counted
  // apart from late periods. Audio thread: the hold under way, not yet seen
  // to end; shared: the last hold that ended, and the one under way.
  uint64_t pendingHeldSamples = 0;
  bool pendingHeldForKey = false;
  std::atomic<uint64_t> heldSamples{0}, holdingSamples{0};
  std::atomic<uint64_t> lastHoldSamples{0};
  std::atomic<bool> lastHoldForKey{false}, holdingForKey{false};
  // Main thread only: the ADC sample the next DAC byte answers; whether
  // the loop may run at real-time priority, and whether it asked for it.
  uint64_t lastIndex = 0;
  bool hasIndex = false;
  bool realtimeAllowed = true, realtimeAsked = false;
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
  bool fmHeard = false;                   // the chip's frames are asked for, one a sample
  bool fmResting = false;                 // heard, but resting: its frames are skipped
  bool fmLook = false;                    // either: FmInput has a look at each input frame
  uint64_t restFrom = 0;                  // sc.taken at the first skipped frame
  const AudioFrame* dacFrames = nullptr;  // null while the output needs the whole path
  // The plain case: offline, a period open, the output from dacFrames, the
  // FM chip not looked at or resting, the input not ended, and neither the
  // mixer nor the FM chip written since soundWrites (the mixer at mixerWrites).
  // A conversion then only queues the level, steps the clock and takes the
  // block's next ADC byte, unless the block ends, the mixer moves or an event
  // falls due; sc.lastCapture is set when the case ends (LeavePlain). While
  // it holds, plainEnd is the block's count (or less, where the level queue
  // would fill first), else 0: one test covers all.
  size_t plainEnd = 0;
  uint32_t soundWrites = 0;
  uint8_t adc[OfflineBlockFrames];        // valid from next on while the FM chip is not heard
  // The output not yet handed to the host: frames, or while dacFrames holds
  // DAC levels, never both at once.
  AudioFrame out[OfflineBlockFrames];
  uint8_t levels[OfflineBlockFrames];
  size_t outCount = 0, levelCount = 0;
};

// Offline, while the FM chip is heard: the FM road. Right after a conversion
// through the whole path, the chip can tell the frames its next renders will
// give while no register is written and no block of its own falls due (its
// output runs a fixed delay behind it). For those conversions the ADC bytes
// are worked out at once; a conversion then only queues the DAC level,
// steps the clock and takes its byte, unless the mixer or the chip is
// written, an event falls due or the road's frames run out. When the road
// ends (LeaveFmRoad), the periods it closed get their line output, and the
// chip its renders, all at once.
constexpr size_t FmRoadFrames = 512;  // more than any output delay of the chip

struct FmRoad {
  size_t start = 0;          // ob.next at the road's first conversion
  size_t end = 0;            // ob.next past its last; 0 while there is no road
  size_t count = 0;          // conversions taken on the road
  uint32_t mixerWrites = 0, oplWrites = 0;
  // fm[0] is the frame of the period open at the start, fm[1 + i] that of
  // the road's conversion i, whose ADC byte is adc[i]; levels[i] is the DAC
  // level that closed the period before it.
  AudioFrame fm[FmRoadFrames + 1];
  uint8_t adc[FmRoadFrames];
  uint8_t levels[FmRoadFrames];
};

SampleClock sc;
OfflineBlock ob;
FmRoad road;
// Live: ADC bytes from the audio thread to the main thread, and DAC bytes back.
ByteRing adcRing;
DacSlots dacSlots;
LivePeriods lp;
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

// The frames of a resting chip skipped so far are handed over as skipped.
void SyncFmRest() {
  if (!ob.fmResting) return;
  OplSkipFrames(sc.taken - ob.restFrom);
  ob.restFrom = sc.taken;
}

// The mixer was written, or the FM chip began or ended a rest. While the
// chip is heard but rests, the path runs as for a muted chip and its frames
// are only counted.
[[gnu::noinline]] void MixerMoved(uint32_t writes) {
  FlushLevels();
  SyncFmRest();
  ob.mixerKnown = true;
  ob.mixerWrites = writes;
  bool volume = AnalogFmHeard();
  ob.fmResting = volume && !sc.inputEnded && OplResting();
  ob.restFrom = sc.taken;
  AnalogSetFmSilent(ob.fmResting);
  ob.fmHeard = volume && !ob.fmResting;
  ob.fmLook = volume;
  ob.dacFrames = AnalogDacOnlyFrames();
  WorkOutAdcBytes();
}

// The frame just rendered began a rest; the next is the first skipped.
[[gnu::noinline]] void FmStartsResting() {
  MixerMoved(ob.mixerWrites);
  ob.restFrom = sc.taken + 1;
}

[[gnu::noinline]] void NextBlock() {
  if (sc.onOutputCut && sc.host->outputCut()) sc.onOutputCut();
  ob.count = sc.host->ReadBlock(ob.frames);
  ob.next = 0;
  WorkOutAdcBytes();
}

// Right after the chip's frame for the input frame at ob.next: the road over
// the next input frames of the block, as far as the chip can tell its frames.
void StartFmRoad() {
  if (!sc.offlineClock) return;
  size_t start = ob.next + 1;
  size_t room = std::min(ob.count - start, FmRoadFrames);
  if (room == 0) return;
  uint64_t period = sc.periodNanos + (sc.periodFraction ? 1 : 0);
  size_t frames = OplFramesAhead(period, road.fm + 1, room);
  if (frames == 0) return;
  road.fm[0] = sc.lastFm;
  AnalogAdcFmBlock(ob.frames + start, road.fm + 1, frames, road.adc);
  road.start = start;
  road.end = start + frames;
  road.count = 0;
  road.mixerWrites = ob.mixerWrites;
  road.oplWrites = OplWriteCount();
}

// The ADC byte of the input frame at ob.next while the FM chip is heard:
// with its frame, or while it rests without, until a write wakes it.
[[gnu::noinline]] void FmInput(uint8_t& adcByte) {
  if (ob.fmResting && !OplResting()) MixerMoved(ob.mixerWrites);
  if (ob.fmResting) {
    sc.lastFm = AudioFrame{};
    adcByte = ob.adc[ob.next];
    return;
  }
  sc.lastFm = OplRenderFrame();
  adcByte = AnalogAdcSample(sc.lastCapture, sc.lastFm);
  if (OplResting()) {
    FmStartsResting();
    return;
  }
  StartFmRoad();
}

// The next input frame and its ADC byte; false at the end of the input.
[[gnu::always_inline]] inline bool NextInput(uint8_t& adcByte) {
  if (ob.next == ob.count) {
    NextBlock();
    if (ob.count == 0) return false;
  }
  sc.lastCapture = ob.frames[ob.next];
  if (ob.fmLook) {
    FmInput(adcByte);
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

// The period's length: the summed fractions add a nanosecond now and then.
[[gnu::always_inline]] inline uint64_t NextPeriod(uint64_t& fraction) {
  bool wrapped = __builtin_add_overflow(sc.fraction, sc.periodFraction, &fraction);
  return sc.periodNanos + (wrapped ? 1 : 0);
}

// ceil(remainder * 2^64 / rate), for remainder < rate, in two long-division steps.
uint64_t PeriodFraction(uint32_t remainder, uint32_t rate) {
  uint64_t high = (uint64_t(remainder) << 32) / rate;
  uint64_t rest = (uint64_t(remainder) << 32) % rate;
  uint64_t low = (rest << 32) / rate;
  return (high << 32) + low + ((rest << 32) % rate != 0 ? 1 : 0);
}

// A conversion in the plain case (see OfflineBlock::plainEnd): the same steps
// as OfflineInput's, with nothing to run between them; the ADC byte. -1,
// with nothing changed, when the case does not hold.
[[gnu::always_inline]] inline int PlainInput() {
  if (ob.next >= ob.plainEnd || SoundDeviceWriteCount() != ob.soundWrites) return -1;
  uint64_t fraction;
  uint64_t period = NextPeriod(fraction);
  if (!StepClockWhileNothingDue(period)) return -1;
  sc.fraction = fraction;
  ob.levels[ob.levelCount++] = sc.dac.load(std::memory_order_relaxed);  // never the last slot: see plainEnd
  uint8_t adcByte = ob.adc[ob.next];
  ++ob.next;
  ++sc.taken;
  return adcByte;
}

// The plain case ends: the last input frame becomes the last capture, which
// plain conversions leave unset, as only the whole path reads it.
void LeavePlain() {
  if (ob.plainEnd == 0) return;
  ob.plainEnd = 0;
  sc.lastCapture = ob.frames[ob.next - 1];
}

// A conversion on the FM road: the same steps as OfflineInput's, the ADC
// byte worked out before; -1, with nothing changed, when the road does not
// hold.
[[gnu::always_inline]] inline int FmRoadInput() {
  if (ob.next >= road.end || Sb16MixerWriteCount() != road.mixerWrites || OplWriteCount() != road.oplWrites)
    return -1;
  uint64_t fraction;
  uint64_t period = NextPeriod(fraction);
  if (!StepClockWhileNothingDue(period)) return -1;
  sc.fraction = fraction;
  size_t i = road.count++;
  road.levels[i] = sc.dac.load(std::memory_order_relaxed);
  ++ob.next;
  ++sc.taken;
  return road.adc[i];
}

// The road ends: the periods its conversions closed get their line output at
// the mixer settings they were closed at, the chip the renders it was not
// asked for, and the period open now its capture and FM frame.
[[gnu::noinline]] void EndFmRoad() {
  size_t n = road.count;
  road.end = 0;
  if (n == 0) return;
  road.count = 0;
  if (ob.levelCount > 0) FlushLevels();
  for (size_t done = 0; done < n;) {
    size_t take = std::min(n - done, OfflineBlockFrames - ob.outCount);
    AnalogOutputBlockAsRead(road.levels + done, ob.frames + road.start - 1 + done, road.fm + done, take,
                            ob.out + ob.outCount);
    ob.outCount += take;
    done += take;
    if (ob.outCount == OfflineBlockFrames) FlushOutput();
  }
  OplTakeFramesAhead(n);
  sc.lastCapture = ob.frames[ob.next - 1];
  sc.lastFm = road.fm[n];
}

inline void LeaveFmRoad() {
  if (road.end != 0) EndFmRoad();
}

bool OfflineInput(uint8_t& adcByte) {
  LeavePlain();
  LeaveFmRoad();
  CheckMixer();
  ClosePeriod();
  // One sample period passes per conversion; events due meanwhile run now.
  uint64_t period = NextPeriod(sc.fraction);
  AdvanceClockTo(MachineNanos() + period);
  CheckMixer();
  if (!sc.inputEnded && NextInput(adcByte)) {
    sc.periodOpen = true;
    ++sc.taken;
    // A resting chip was seen resting in this conversion, with nothing run since.
    bool plain = ob.dacFrames && (!ob.fmLook || ob.fmResting) && sc.offlineClock;
    // The plain case also ends before its levels would fill the queue, so
    // that a plain conversion never has to flush it.
    ob.plainEnd = plain ? std::min(ob.count, ob.next + (OfflineBlockFrames - 1 - ob.levelCount)) : 0;
    ob.soundWrites = SoundDeviceWriteCount();
    return true;
  }
  sc.lastCapture = AudioFrame{};
  if (!sc.inputEnded) {
    sc.inputEnded = true;
    sc.dacFollowed = sc.live;
    MixerMoved(ob.mixerWrites);  // the frames from here on are asked for one by one
    if (sc.onInputEnd) sc.onInputEnd();
  }
  // Conversions after the end of the input (while the program winds down)
  // open no period: the output holds one frame per input frame.
  sc.lastFm = FmFrame();
  adcByte = AnalogAdcSample(sc.lastCapture, sc.lastFm);
  return true;
}

void ClearLivePeriods() {
  lp.start = lp.frames = lp.prevStart = lp.prevFrames = 0;
  lp.counted = lp.prevCounted = lp.keepingUp = false;
  lp.takenAtCapture = lp.pendingPeriods = lp.pendingSamples = lp.pendingTaken = 0;
  lp.wantedEnd.store(0);
  lp.mainStarted.store(false);
  lp.latePeriods.store(0);
  lp.lateSamples.store(0);
  lp.pendingHeldSamples = 0;
  lp.pendingHeldForKey = false;
  lp.heldSamples.store(0);
  lp.holdingSamples.store(0);
  lp.lastHoldSamples.store(0);
  lp.lastHoldForKey.store(false);
  lp.holdingForKey.store(false);
  lp.lastIndex = 0;
  lp.hasIndex = false;
  lp.realtimeAllowed = true;
  lp.realtimeAsked = false;
}

// A period with samples the main loop did not answer in time is held back
// until the main loop takes input again: the periods after its last sample
// (the program winding down after Esc) are not its lateness.
void CountLate(bool counted, uint64_t missing) {
  uint64_t taken = adcRing.Taken();
  if (lp.pendingPeriods > 0 && taken > lp.pendingTaken) {
    lp.lateSamples.fetch_add(lp.pendingSamples, std::memory_order_relaxed);
    lp.latePeriods.fetch_add(lp.pendingPeriods, std::memory_order_relaxed);
    lp.pendingPeriods = lp.pendingSamples = 0;
  }
  if (lp.pendingHeldSamples > 0 && taken > lp.pendingTaken) {  // the hold is over
    lp.heldSamples.fetch_add(lp.pendingHeldSamples, std::memory_order_relaxed);
    lp.lastHoldSamples.store(lp.pendingHeldSamples, std::memory_order_relaxed);
    lp.lastHoldForKey.store(lp.pendingHeldForKey, std::memory_order_relaxed);
    lp.pendingHeldSamples = 0;
    lp.pendingHeldForKey = false;
    lp.holdingSamples.store(0, std::memory_order_relaxed);
  }
  if (!counted || missing == 0) return;
  // A loop that has taken nothing for a tenth of a second (and two periods,
  // so that a long period's lateness is still lateness) stands still.
  uint64_t behind = adcRing.Written() - taken;
  uint64_t still = std::max<uint64_t>(sc.rate / HoldFraction, 2 * lp.frames);
  if (sc.rate && behind > still) {
    if (lp.pendingHeldSamples == 0 && lp.pendingPeriods == 0) lp.pendingTaken = taken;
    lp.pendingHeldSamples += missing;
    lp.pendingHeldForKey = lp.pendingHeldForKey || BiosWaitingForKey();
    lp.holdingSamples.store(lp.pendingHeldSamples, std::memory_order_relaxed);
    lp.holdingForKey.store(lp.pendingHeldForKey, std::memory_order_relaxed);
    // The periods of the stand-still counted late so far were its start.
    lp.pendingHeldSamples += lp.pendingSamples;
    lp.pendingPeriods = lp.pendingSamples = 0;
    return;
  }
  if (lp.pendingPeriods == 0) lp.pendingTaken = taken;
  ++lp.pendingPeriods;
  lp.pendingSamples += missing;
}

}  // namespace

void SampleClockInit(AudioHost* host, std::function<void()> onInputEnd, std::function<void()> onOutputCut) {
  sc.host = host;
  sc.onOutputCut = std::move(onOutputCut);
  sc.live = host && !host->offline();
  sc.onInputEnd = std::move(onInputEnd);
  sc.rate = host ? host->rate() : 0;
  sc.periodNanos = sc.rate ? 1000000000ull / sc.rate : 0;
  sc.periodFraction = sc.rate ? PeriodFraction(uint32_t(1000000000ull % sc.rate), sc.rate) : 0;
  sc.fraction = 0;
  sc.taken = 0;
  sc.inputEnded = false;
  sc.periodOpen = false;
  sc.lastCapture = sc.lastFm = AudioFrame{};
  sc.keepDac = host && host->keepsDacBytes();
  ob.frames = nullptr;
  ob.count = ob.next = ob.outCount = ob.levelCount = 0;
  ob.mixerKnown = false;
  ob.fmResting = ob.fmLook = false;
  ob.plainEnd = 0;
  road.end = road.count = 0;
  sc.offlineClock = GetClockMode() == ClockMode::Offline;
  sc.dacFollowed = sc.live || sc.keepDac;
  sc.dac = 128;
  sc.seenSequence = 0;
  adcRing.Clear();
  if (sc.live) dacSlots.Clear();  // only live runs file DAC bytes: offline, its 256 KiB stay untouched
  ClearLivePeriods();
  heldDac = 128;
}

namespace {

// Every case but the plain one.
bool TryInputOtherwise(uint8_t& adcByte) {
  if (!sc.host) {
    adcByte = 128;
    return true;
  }
  if (!sc.live) return OfflineInput(adcByte);
  sc.seenSequence = sc.host->InputSequence();
  // A main loop that fell behind (a dialog, a calculation) resumes with the
  // newest period instead of working through stale input.
  adcRing.SkipToMark();
  uint64_t index = 0;
  if (adcRing.Pop(adcByte, index)) {
    lp.lastIndex = index;
    lp.hasIndex = true;
    if (!lp.mainStarted.load(std::memory_order_relaxed)) lp.mainStarted.store(true);
    if (!lp.realtimeAsked && lp.realtimeAllowed) {
      lp.realtimeAsked = true;
      sc.host->MainLoopStarted();
    }
  } else {
    if (!sc.host->failed()) return false;
    adcByte = 128;  // the stream is gone: silence, paced by WaitForInput
    sc.host->WaitForInput(sc.seenSequence);
  }
  ++sc.taken;
  return true;
}

// Every case but the plain one, as a value, out of line: the plain case then
// needs no stack frame in the DSP's status read.
[[gnu::noinline]] int NextInputOtherwise() {
  uint8_t adcByte;
  return TryInputOtherwise(adcByte) ? adcByte : -1;
}

}  // namespace

int SampleClockNextInput() {
  int byte = PlainInput();
  if (byte < 0) byte = FmRoadInput();
  return byte >= 0 ? byte : NextInputOtherwise();
}

bool SampleClockTryInput(uint8_t& adcByte) {
  int byte = SampleClockNextInput();
  if (byte < 0) return false;
  adcByte = uint8_t(byte);
  return true;
}

void SampleClockMainLoopRealtime(bool allowed) {
  if (!sc.live) return;
  lp.realtimeAllowed = allowed;
  if (allowed || !lp.realtimeAsked) return;
  lp.realtimeAsked = false;
  sc.host->MainLoopPaused();
}

void SampleClockWaitInput() {
  if (sc.live) sc.host->WaitForInput(sc.seenSequence);
}

void SampleClockWriteDac(uint8_t level) {
  // A release store: no reader needs a total order, and a locked exchange on
  // every sample stalls the stores of the pass behind it.
  sc.dac.store(level, std::memory_order_release);
  if (!sc.dacFollowed) return;
  if (sc.live) {
    if (!lp.hasIndex) return;
    dacSlots.Put(lp.lastIndex, level);
    // The answer to the newest capture's last sample: the audio thread may be
    // waiting for it.
    if (lp.lastIndex + 1 >= lp.wantedEnd.load(std::memory_order_seq_cst)) sc.host->OutputDelivered();
  } else if (sc.keepDac && !sc.inputEnded) {
    // The samples the program writes while it winds down after the end of the
    // input are not part of the render, as they are not in the line output.
    sc.host->WriteDacByte(level);
  }
}

uint8_t SampleClockDacLevel() { return sc.dac; }

void SampleClockFinish() {
  if (!sc.host || sc.live) return;
  LeavePlain();  // the period is closed
  LeaveFmRoad();
  CheckMixer();
  ClosePeriod();
  FlushLevels();
  FlushOutput();
}

uint64_t SampleClockInputCount() { return sc.taken; }

void SampleClockCapture(const AudioFrame* capture, AudioFrame* output, uint32_t frames) {
  uint64_t taken = adcRing.Taken();
  lp.keepingUp = taken > lp.takenAtCapture;
  lp.takenAtCapture = taken;
  lp.prevStart = lp.start;
  lp.prevFrames = lp.frames;
  lp.prevCounted = lp.counted;
  lp.start = adcRing.Written();
  lp.frames = frames;
  lp.counted = lp.mainStarted.load(std::memory_order_acquire);
  lp.wantedEnd.store(lp.start + frames, std::memory_order_seq_cst);
  bool marked = false;
  for (uint32_t start = 0; start < frames; start += RenderChunk) {
    uint32_t n = frames - start < RenderChunk ? frames - start : RenderChunk;
    for (uint32_t i = 0; i < n; ++i) {
      AudioFrame fm = FmFrame();
      adcScratch[i] = AnalogAdcSample(capture[start + i], fm);
      output[start + i] = fm;
    }
    if (!marked) adcRing.Mark();
    marked = true;
    for (uint32_t i = 0; i < n; ++i) adcRing.Push(adcScratch[i]);
  }
}

bool SampleClockOutputReady() { return dacSlots.Answered() >= lp.start + lp.frames; }

bool SampleClockMainKeepingUp() { return lp.keepingUp; }

uint32_t SampleClockPlay(const AudioFrame* capture, AudioFrame* output, uint32_t frames, bool sameCycle) {
  uint64_t first = sameCycle ? lp.start : lp.prevStart;
  uint64_t count = sameCycle ? lp.frames : lp.prevFrames;
  uint32_t missing = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    uint8_t b;
    if (i < count) {
      if (dacSlots.Get(first + i, b)) {
        heldDac = b;
      } else {
        ++missing;
      }
    }
    output[i] = AnalogOutputFrame(heldDac, capture[i], output[i]);
  }
  CountLate(sameCycle ? lp.counted : lp.prevCounted, missing);
  return missing;
}

SampleClockHold SampleClockHolds() {
  SampleClockHold h;
  double rate = sc.rate ? double(sc.rate) : 1.0;
  uint64_t now = lp.holdingSamples.load(std::memory_order_relaxed);
  h.holding = now > 0;
  h.lastSeconds = double(h.holding ? now : lp.lastHoldSamples.load(std::memory_order_relaxed)) / rate;
  h.forKey = h.holding ? lp.holdingForKey.load(std::memory_order_relaxed) : lp.lastHoldForKey.load(std::memory_order_relaxed);
  h.totalSeconds = double(lp.heldSamples.load(std::memory_order_relaxed) + now) / rate;
  return h;
}

void SampleClockLateCounts(uint64_t& periods, uint64_t& samples) {
  periods = lp.latePeriods.load(std::memory_order_relaxed);
  samples = lp.lateSamples.load(std::memory_order_relaxed);
}
