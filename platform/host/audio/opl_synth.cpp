// FM chip sound: Nuked OPL3 behind a timed write queue, resampled with a
// polyphase FIR; a chip that can only be silent rests, and a chip that has
// been dead since its reset does not even call the synthesis library, which
// is loaded only once a write can make the chip sound.
//
// Two sides share only the write queue and its overflow snapshot, under one
// mutex: the writers lock it, the renderer only tries it and, when it is
// busy, renders on with the writes it already holds. Everything else below
// belongs to the renderer alone.
#include "platform/host/audio/opl_synth.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/host/audio/fm_library.h"

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

constexpr size_t QueueCapacity = 4096;
// Native frames are made and resampled in blocks of this many, each block
// once the output clock has passed its last frame, so no write is late.
constexpr size_t BlockFrames = 64;
// How far the resampler's filter may reach ahead, in frames of the lower of
// the two rates: an output frame comes out once that much input follows it.
constexpr uint64_t LookAheadFrames = 24;

constexpr size_t FifoCapacity = 1024;    // resampled frames waiting to go out
constexpr size_t ResampledCapacity = 4 * BlockFrames + 16;  // one block's output at up to 192 kHz
constexpr uint64_t MaxLagNanos = 50000000ull;  // output behind the machine by more: catch up
constexpr uint64_t NanosPerSecond = 1000000000ull;
constexpr uint16_t RegisterCount = 0x200;
// Native frames of exact silence, with no write pending, before a dead chip
// rests: by then the resampler's filter and the fifo hold only zeros (a chip
// silent since the output started rests after its first dead block).
constexpr uint64_t RestAfterSilentFrames = 1024;
// Writes kept for a chip dead since reset; one more brings it to life.
constexpr size_t DeadWriteCapacity = 1024;

struct PendingWrite {
  uint64_t at;
  uint16_t index;
  uint8_t value;
};

// A write to a chip dead since reset, after `frame` of its frames.
struct DeadWrite {
  uint64_t frame;
  uint16_t index;
  uint8_t value;
};

// A fixed ring of pending writes, oldest first.
struct WriteRing {
  std::array<PendingWrite, QueueCapacity> items;
  size_t head = 0;
  size_t count = 0;

  bool Full() const { return count == QueueCapacity; }
  void Push(const PendingWrite& w) { items[(head + count++) % QueueCapacity] = w; }
  const PendingWrite& Front() const { return items[head]; }
  void Pop() {
    head = (head + 1) % QueueCapacity;
    --count;
  }
  void Clear() { head = count = 0; }
};

// Writer side, under `lock`.
struct Shared {
  std::mutex lock;
  WriteRing queue;
  uint8_t shadow[RegisterCount] = {};    // every register as last written
  uint8_t snapshot[RegisterCount] = {};  // the registers when the queue overflowed
  bool resync = false;
  std::atomic<bool> hasWrites{false};    // queue or snapshot holds something
};

// Frame n's time at `rate`, exact, without overflowing for years of frames.
uint64_t FrameNanos(uint64_t n, uint32_t rate) {
  return n / rate * NanosPerSecond + n % rate * NanosPerSecond / rate;
}

// FrameNanos of a frame count that moves on one frame at a time: an
// addition and a carry a frame instead of two divisions.
struct FrameClock {
  uint64_t frame = 0, nanos = 0;
  uint32_t rate = 1, remainder = 0;  // remainder: frame * 1e9 mod rate
  uint64_t step = 0;
  uint32_t stepRemainder = 0;

  void Start(uint64_t n, uint32_t r) {
    rate = r;
    frame = n;
    nanos = FrameNanos(n, r);
    remainder = uint32_t(n % r * NanosPerSecond % r);
    step = NanosPerSecond / r;
    stepRemainder = uint32_t(NanosPerSecond % r);
  }
  void Next() {
    ++frame;
    nanos += step;
    remainder += stepRemainder;
    if (remainder >= rate) {
      remainder -= rate;
      ++nanos;
    }
  }
};

// Renderer side.
struct Renderer {
  opl3_chip chip;
  WriteRing pending;
  FmResampler resampler;
  uint32_t resamplerRate = 0;  // the output rate the resampler is made for
  uint32_t outRate = 0;
  bool restAllowed = true;
  uint64_t baseNanos = 0;    // machine time of native frame 0 and output frame 0
  uint64_t nativeCount = 0;  // native frames made since baseNanos
  uint64_t outCount = 0;     // output frames handed out since baseNanos
  FrameClock outClock;       // at outCount
  FrameClock blockEnd;       // at the last native frame of the next block
  Bit16s block[2 * BlockFrames];
  AudioFrame resampled[ResampledCapacity];
  std::array<AudioFrame, FifoCapacity> fifo;
  size_t fifoHead = 0;
  size_t fifoCount = 0;
  AudioFrame last;
  uint64_t silentFrames = 0;  // native frames of exact silence with no write pending
  // A dead chip rests: no frame is made nor resampled until a write comes;
  // then the chip and the resampler are caught up as if they had run on.
  bool resting = false;
  uint64_t restFrames = 0;    // output frames handed out while resting
  size_t restFifoCount = 0;   // the fifo's count when the rest began
  // Until a write can make it sound, the chip is dead since reset: its
  // frames (silence) are only counted and its writes kept with the frame
  // they came at. The first write that can sound resets the chip in the
  // library and replays them, each after its own frames.
  bool chipLive = false;
  uint64_t deadFrames = 0;
  std::array<DeadWrite, DeadWriteCapacity> deadWrites;
  size_t deadWriteCount = 0;
};

Shared shared;
Renderer r;
void (*missingLibrary)(const std::string& reason) = nullptr;

void ChipWrite(uint16_t index, uint8_t value);
void ChipGenerate(Bit16s* out);

// Whether a write can make a chip that has been dead since reset sound: a
// frequency number, a key, rhythm mode or a drum. Every other register only
// sets what a sound will be made of.
bool WriteCanSound(uint16_t index, uint8_t value) {
  uint8_t low = uint8_t(index);
  if (index == 0xBD) return (value & 0x3F) != 0;
  if ((low & 0x0F) >= 9) return false;
  if ((low & 0xF0) == 0xA0) return value != 0;
  if ((low & 0xF0) == 0xB0) return (value & 0x23) != 0;
  return false;
}

// The writer's side: a write that can sound needs the library from now on.
void NeedLibrary() {
  std::string reason;
  if (LoadFmLibrary(reason)) return;
  if (missingLibrary) missingLibrary(reason);
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::abort();
}

bool IsKeyRegister(uint16_t index) {
  uint8_t low = uint8_t(index);
  return (low >= 0xB0 && low <= 0xB8) || index == 0xBD;
}

// Replays a register file onto the chip: mode bits first, key-on bits last.
void ReplaySnapshot(const uint8_t* regs) {
  ChipWrite(0x105, regs[0x105]);
  ChipWrite(0x104, regs[0x104]);
  for (uint16_t i = 0; i < RegisterCount; ++i)
    if (i != 0x105 && i != 0x104 && !IsKeyRegister(i)) ChipWrite(i, regs[i]);
  for (uint16_t i = 0; i < RegisterCount; ++i)
    if (IsKeyRegister(i)) ChipWrite(i, regs[i]);
}

// Moves the queued writes over to the renderer, if the writers let us now.
[[gnu::noinline]] void TakeWritesLocked() {
  std::unique_lock<std::mutex> guard(shared.lock, std::try_to_lock);
  if (!guard.owns_lock()) return;
  shared.hasWrites.store(false, std::memory_order_relaxed);
  if (shared.resync) {
    shared.resync = false;
    r.pending.Clear();
    ReplaySnapshot(shared.snapshot);
  }
  while (shared.queue.count > 0 && !r.pending.Full()) {
    r.pending.Push(shared.queue.Front());
    shared.queue.Pop();
  }
  if (shared.queue.count > 0) shared.hasWrites.store(true, std::memory_order_relaxed);
  r.silentFrames = 0;
}

void TakeQueuedWrites() {
  if (shared.hasWrites.load(std::memory_order_acquire)) TakeWritesLocked();
}

void ApplyDueWrites(uint64_t upTo) {
  while (r.pending.count > 0 && r.pending.Front().at <= upTo) {
    ChipWrite(r.pending.Front().index, r.pending.Front().value);
    r.pending.Pop();
  }
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The fixed delay of the output behind the chip, in output frames: a block's
// time and the resampler's look-ahead, so every frame is resampled before it
// is due (83 frames, 1.9 ms, at 44.1 kHz). Being constant, it leaves the time
// between writes exactly as they were made.
size_t LatencyFrames() {
  uint64_t block = CeilDiv(BlockFrames * r.outRate, OplNativeHz);
  uint64_t lookAhead = r.outRate > OplNativeHz ? CeilDiv(LookAheadFrames * r.outRate, OplNativeHz) : LookAheadFrames;
  lookAhead = std::max(lookAhead, CeilDiv(r.resampler.LookAhead() * r.outRate, OplNativeHz));
  return size_t(block + lookAhead + 2);
}

// An empty resampler and a fifo holding the fixed delay's worth of silence.
void RestartOutput() {
  r.resampler.Reset();
  r.fifoHead = 0;
  r.fifoCount = std::min(LatencyFrames(), FifoCapacity);
  for (size_t i = 0; i < r.fifoCount; ++i) r.fifo[i] = AudioFrame{};
}

// The output stood still while the machine's time ran on (a delay, a wait for
// a key, a late audio thread): the writes of that time take effect at once,
// and both clocks move on by the time skipped, keeping the fifo's delay.
[[gnu::noinline]] void CatchUp(uint64_t nowNanos) {
  ApplyDueWrites(nowNanos);
  r.baseNanos += nowNanos - (r.baseNanos + r.outClock.nanos);
}

void MakeResampler(uint32_t outRate) {
  if (r.resamplerRate == outRate) return;
  r.resampler.Configure(OplNativeHz, outRate, OplResamplerDesign);
  r.resamplerRate = outRate;
}

void StartBlockClock() { r.blockEnd.Start(r.nativeCount + BlockFrames - 1, OplNativeHz); }

// The output starts at `outRate` from now on; the resampler is made here only
// when OplSynthPrepare did not make it for this rate (RestartOutput empties it).
[[gnu::noinline]] void SetUpResampler(uint32_t outRate, uint64_t nowNanos) {
  MakeResampler(outRate);
  r.outRate = outRate;
  ApplyDueWrites(nowNanos);
  r.baseNanos = nowNanos;
  r.nativeCount = r.outCount = 0;
  r.outClock.Start(0, outRate);
  StartBlockClock();
  r.resting = false;
  RestartOutput();
}

// One block of native frames, each write applied at the first frame at or
// after the time it was made.
void GenerateBlock() {
  if (r.pending.count > 0) {
    FrameClock at;
    at.Start(r.nativeCount, OplNativeHz);
    for (size_t i = 0; i < BlockFrames; ++i) {
      ApplyDueWrites(r.baseNanos + at.nanos);
      at.Next();
      Bit16s* out = r.block + 2 * i;
      ChipGenerate(out);
      r.silentFrames = (out[0] == 0 && out[1] == 0 && r.pending.count == 0) ? r.silentFrames + 1 : 0;
    }
  } else {
    // No write pending all through: the silent run is the block's trailing silence.
    if (!r.chipLive) {
      std::memset(r.block, 0, sizeof r.block);
      r.deadFrames += BlockFrames;
    } else {
      for (size_t i = 0; i < BlockFrames; ++i) OPL3_Generate(&r.chip, r.block + 2 * i);
    }
    size_t trailing = 0;
    while (trailing < BlockFrames && r.block[2 * (BlockFrames - 1 - trailing)] == 0 &&
           r.block[2 * (BlockFrames - 1 - trailing) + 1] == 0)
      ++trailing;
    r.silentFrames = trailing == BlockFrames ? r.silentFrames + BlockFrames : trailing;
  }
  r.nativeCount += BlockFrames;
  StartBlockClock();
}

void PushResampled(size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    if (r.fifoCount == FifoCapacity) {  // never in steady state: drop the oldest
      r.fifoHead = (r.fifoHead + 1) % FifoCapacity;
      --r.fifoCount;
    }
    r.fifo[(r.fifoHead + r.fifoCount++) % FifoCapacity] = r.resampled[i];
  }
}

void ResampleBlock() { PushResampled(r.resampler.Process(r.block, BlockFrames, r.resampled, ResampledCapacity)); }

// ---- resting ---------------------------------------------------------------
//
// A chip is dead when no frame can give anything but silence until a
// register is written: rhythm off, every frequency number 0 (no phase
// moves), every operator keyed off at full attenuation with its envelope
// finished, every output and feedback term 0. A frame of a dead chip then
// only moves its counters on: the frame counter and the tremolo and vibrato
// positions it steps, the noise generator, the write buffer's frame count
// and each operator's envelope increment, which the chip works out from the
// frame counter. FastForward moves them on as that many frames would.

bool ChipDead() {
  if (!r.chipLive) return true;
  const opl3_chip& c = r.chip;
  if ((c.rhy & 0x20) != 0 || c.mixbuff[0] != 0 || c.mixbuff[1] != 0) return false;
  for (const opl3_channel& ch : c.channel)
    if (ch.f_num != 0) return false;
  for (const opl3_slot& s : c.slot)
    if (s.key != 0 || s.eg_rout != 0x1FF || s.eg_gen != 0 || s.out != 0 || s.prout != 0 || s.fbmod != 0) return false;
  return true;
}

// The noise generator's step is linear over GF(2): its 2^k-th powers as
// matrices (column j: the image of bit j) jump it on.
constexpr int NoiseBits = 23;
constexpr int NoiseJumps = 64;

uint32_t NoiseStep(uint32_t n) {
  if (n & 1) n ^= 0x800302;
  return n >> 1;
}

struct NoiseJumpTable {
  uint32_t m[NoiseJumps][NoiseBits];
  NoiseJumpTable() {
    for (int j = 0; j < NoiseBits; ++j) m[0][j] = NoiseStep(1u << j);
    for (int k = 1; k < NoiseJumps; ++k)
      for (int j = 0; j < NoiseBits; ++j) m[k][j] = Apply(k - 1, m[k - 1][j]);
  }
  uint32_t Apply(int k, uint32_t n) const {
    uint32_t out = 0;
    for (int j = 0; j < NoiseBits; ++j)
      if (n >> j & 1) out ^= m[k][j];
    return out;
  }
};

uint32_t NoiseAfter(uint32_t noise, uint64_t frames) {
  static const NoiseJumpTable table;
  for (int k = 0; frames != 0; ++k, frames >>= 1)
    if (frames & 1) noise = table.Apply(k, noise);
  return noise;
}

void FastForward(uint64_t frames) {
  if (frames == 0) return;
  if (!r.chipLive) {
    r.deadFrames += frames;
    return;
  }
  opl3_chip& c = r.chip;
  uint64_t skip = frames - 1;  // the last frame is made for real: it sets the envelope increments
  uint64_t t0 = c.timer, t1 = t0 + skip;
  c.tremolopos = uint8_t((c.tremolopos + (t1 / 64 - t0 / 64)) % 210);
  c.tremolo = uint8_t((c.tremolopos < 105 ? c.tremolopos : 210 - c.tremolopos) >> c.tremoloshift);
  c.vibpos = uint8_t((c.vibpos + (t1 / 1024 - t0 / 1024)) & 7);
  c.timer = uint16_t(t1);
  c.noise = NoiseAfter(c.noise, skip);
  c.writebuf_samplecnt += skip;
  Bit16s out[2];
  OPL3_Generate(&c, out);
}

// A live chip that can only be silent moves on that many frames: frames
// made for real until it is dead (a fresh chip may still be settling),
// the rest fast-forwarded.
void AdvanceSilentChip(uint64_t frames) {
  Bit16s out[2];
  for (; frames > 0 && !ChipDead(); --frames) OPL3_Generate(&r.chip, out);
  FastForward(frames);
}

// The chip dead since reset becomes a chip of the library: reset, then each
// kept write after its own frames, then the frames since the last one, so
// that it is in the state it would have reached had it run all along.
[[gnu::noinline]] void ChipToLife() {
  r.chipLive = true;
  OPL3_Reset(&r.chip, OplNativeHz);
  uint64_t at = 0;
  for (size_t i = 0; i < r.deadWriteCount; ++i) {
    const DeadWrite& w = r.deadWrites[i];
    AdvanceSilentChip(w.frame - at);
    at = w.frame;
    OPL3_WriteReg(&r.chip, w.index, w.value);
  }
  AdvanceSilentChip(r.deadFrames - at);
  r.deadWriteCount = 0;
}

void ChipWrite(uint16_t index, uint8_t value) {
  if (!r.chipLive) {
    if (!WriteCanSound(index, value) && r.deadWriteCount < DeadWriteCapacity) {
      r.deadWrites[r.deadWriteCount++] = DeadWrite{r.deadFrames, index, value};
      return;
    }
    ChipToLife();
  }
  OPL3_WriteReg(&r.chip, index, value);
}

void ChipGenerate(Bit16s* out) {
  if (r.chipLive) {
    OPL3_Generate(&r.chip, out);
    return;
  }
  out[0] = out[1] = 0;
  ++r.deadFrames;
}

// By then the resampler's filter holds only silence; for a chip silent since
// the output started, the filter and the fifo have held silence all along.
bool MayRest() {
  uint64_t silence = std::min(std::max<uint64_t>(RestAfterSilentFrames, 2 * r.resampler.LookAhead()), r.nativeCount);
  return r.restAllowed && r.silentFrames >= silence && r.pending.count == 0 &&
         !shared.hasWrites.load(std::memory_order_relaxed) && ChipDead();
}

void StartRest() {
  r.resting = true;
  r.restFrames = 0;
  r.restFifoCount = r.fifoCount;
}

// The blocks the chip would have made while resting, all silence, are made
// good: the chip's counters move on, the resampler takes as many frames of
// silence (its output is silence too) and the fifo holds what it would.
[[gnu::noinline]] void Wake() {
  r.resting = false;
  uint64_t blocks = 0;
  FrameClock end = r.blockEnd;
  while (end.nanos < r.outClock.nanos) {
    ++blocks;
    end.Start(end.frame + BlockFrames, OplNativeHz);
  }
  FastForward(blocks * BlockFrames);
  r.nativeCount += blocks * BlockFrames;
  StartBlockClock();
  uint64_t made = r.resampler.SkipSilence(blocks * BlockFrames);
  uint64_t count = r.restFifoCount + made;
  count = count > r.restFrames ? count - r.restFrames : 0;
  r.fifoHead = 0;
  r.fifoCount = size_t(std::min<uint64_t>(count, FifoCapacity));
  for (size_t i = 0; i < r.fifoCount; ++i) r.fifo[i] = AudioFrame{};
  r.last = AudioFrame{};
}

// The blocks the output clock has passed, out of line: one output frame in
// about 56 needs them, and the frames that do not keep a short call.
[[gnu::noinline]] void MakeDueBlocks() {
  while (r.blockEnd.nanos < r.outClock.nanos) {
    GenerateBlock();
    ResampleBlock();
  }
}

// One output frame of a resting chip.
void RestFrame() {
  ++r.outCount;
  r.outClock.Next();
  ++r.restFrames;
}

}  // namespace

void OplSynthReset() {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.queue.Clear();
  std::memset(shared.shadow, 0, sizeof shared.shadow);
  shared.resync = false;
  r.chipLive = false;
  r.deadFrames = 0;
  r.deadWriteCount = 0;
  r.pending.Clear();
  r.silentFrames = 0;
  r.resting = false;
  r.restAllowed = true;
  r.outRate = 0;
  r.last = AudioFrame{};
}

void OplSynthPrepare(uint32_t outRate) {
  MakeResampler(outRate);
  r.resampler.MakeRows();
}

void OplSynthWrite(uint64_t atNanos, uint16_t index, uint8_t value) {
  index &= RegisterCount - 1;
  if (WriteCanSound(index, value) && !FmLibraryLoaded()) NeedLibrary();
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.shadow[index] = value;
  if (shared.queue.Full()) {
    // Nobody renders (no audio, or output stalled): keep the end state only.
    std::memcpy(shared.snapshot, shared.shadow, sizeof shared.snapshot);
    shared.queue.Clear();
    shared.resync = true;
    shared.hasWrites.store(true, std::memory_order_release);
    return;
  }
  shared.queue.Push(PendingWrite{atNanos, index, value});
  shared.hasWrites.store(true, std::memory_order_release);
}

AudioFrame OplSynthRender(uint64_t nowNanos, uint32_t outRate) {
  if (outRate == 0) return AudioFrame{};
  if (outRate != r.outRate) SetUpResampler(outRate, nowNanos);
  if (r.resting) {
    if (!shared.hasWrites.load(std::memory_order_acquire)) {
      if (nowNanos > r.baseNanos + r.outClock.nanos + MaxLagNanos) CatchUp(nowNanos);
      RestFrame();
      return AudioFrame{};
    }
    Wake();  // before the writes reach the chip
  }
  TakeQueuedWrites();
  if (nowNanos > r.baseNanos + r.outClock.nanos + MaxLagNanos) CatchUp(nowNanos);
  ++r.outCount;
  r.outClock.Next();
  // Every block whose last frame's time the output clock has passed.
  bool made = r.blockEnd.nanos < r.outClock.nanos;
  if (made) MakeDueBlocks();
  if (r.fifoCount > 0) {
    r.last = r.fifo[r.fifoHead];
    r.fifoHead = (r.fifoHead + 1) % FifoCapacity;
    --r.fifoCount;
  }
  if (made && MayRest()) StartRest();
  return r.last;
}

bool OplSynthResting() { return r.resting && !shared.hasWrites.load(std::memory_order_relaxed); }

void OplSynthSkipFrames(uint64_t frames) {
  if (!r.resting || frames == 0) return;
  r.outCount += frames;
  r.outClock.Start(r.outCount, r.outRate);
  r.restFrames += frames;
}

void OplSynthAllowRest(bool allowed) {
  r.restAllowed = allowed;
  if (!allowed && !r.chipLive) ChipToLife();  // the reference runs the library's chip from the start
}

bool OplSynthLoadLibrary(std::string& error) { return LoadFmLibrary(error); }

void OplSynthOnMissingLibrary(void (*fail)(const std::string& reason)) { missingLibrary = fail; }
