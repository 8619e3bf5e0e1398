// FM chip sound: Nuked OPL3 behind a timed write queue, resampled with
// libsamplerate.
//
// Two sides share only the write queue and its overflow snapshot, under one
// mutex: the writers lock it, the renderer only tries it and, when it is
// busy, renders on with the writes it already holds. Everything else below
// belongs to the renderer alone.
#include "platform/host/audio/opl_synth.h"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

constexpr size_t QueueCapacity = 4096;
// Native frames are made and resampled in blocks of this many, each block
// once the output clock has passed its last frame, so no write is late.
constexpr size_t BlockFrames = 64;
// How far the resampler's filter reaches ahead, in frames of the lower of
// the two rates: an output frame comes out once that much input follows it.
constexpr uint64_t LookAheadFrames = 24;
constexpr size_t FifoCapacity = 1024;    // resampled frames waiting to go out
constexpr size_t ResampledCapacity = 4 * BlockFrames + 16;  // one block's output at up to 192 kHz
constexpr uint64_t MaxLagNanos = 50000000ull;  // output behind the machine by more: catch up
constexpr uint64_t NanosPerSecond = 1000000000ull;
constexpr uint16_t RegisterCount = 0x200;
// A chip that has given exact silence this long without a register write
// stays silent until the next write: the renderer then skips the synthesis.
constexpr uint64_t IdleNativeFrames = OplNativeHz;

struct PendingWrite {
  uint64_t at;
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

// Renderer side.
struct Renderer {
  opl3_chip chip;
  WriteRing pending;
  SRC_STATE* src = nullptr;
  uint32_t outRate = 0;
  uint64_t baseNanos = 0;    // machine time of native frame 0 and output frame 0
  uint64_t nativeCount = 0;  // native frames made since baseNanos
  uint64_t outCount = 0;     // output frames handed out since baseNanos
  Bit16s block[2 * BlockFrames];
  float stage[2 * BlockFrames];
  float resampled[2 * ResampledCapacity];
  std::array<AudioFrame, FifoCapacity> fifo;
  size_t fifoHead = 0;
  size_t fifoCount = 0;
  AudioFrame last;
  uint64_t silentFrames = 0;  // native frames of exact silence since the last write
  bool resting = false;       // silent: fifo and resampler start afresh on the next sound
};

Shared shared;
Renderer r;

// Frame n's time at `rate`, exact, without overflowing for years of frames.
uint64_t FrameNanos(uint64_t n, uint32_t rate) {
  return n / rate * NanosPerSecond + n % rate * NanosPerSecond / rate;
}
uint64_t NativeNanos(uint64_t n) { return r.baseNanos + FrameNanos(n, OplNativeHz); }
uint64_t OutNanos(uint64_t n) { return r.baseNanos + FrameNanos(n, r.outRate); }

bool IsKeyRegister(uint16_t index) {
  uint8_t low = uint8_t(index);
  return (low >= 0xB0 && low <= 0xB8) || index == 0xBD;
}

// Replays a register file onto the chip: mode bits first, key-on bits last.
void ReplaySnapshot(const uint8_t* regs) {
  OPL3_WriteReg(&r.chip, 0x105, regs[0x105]);
  OPL3_WriteReg(&r.chip, 0x104, regs[0x104]);
  for (uint16_t i = 0; i < RegisterCount; ++i)
    if (i != 0x105 && i != 0x104 && !IsKeyRegister(i)) OPL3_WriteReg(&r.chip, i, regs[i]);
  for (uint16_t i = 0; i < RegisterCount; ++i)
    if (IsKeyRegister(i)) OPL3_WriteReg(&r.chip, i, regs[i]);
}

// Moves the queued writes over to the renderer, if the writers let us now.
void TakeQueuedWrites() {
  if (!shared.hasWrites.load(std::memory_order_acquire)) return;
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

void ApplyDueWrites(uint64_t upTo) {
  while (r.pending.count > 0 && r.pending.Front().at <= upTo) {
    OPL3_WriteReg(&r.chip, r.pending.Front().index, r.pending.Front().value);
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
  return size_t(block + lookAhead + 2);
}

// An empty resampler and a fifo holding the fixed delay's worth of silence.
void RestartOutput() {
  if (r.src) src_reset(r.src);
  r.fifoHead = 0;
  r.fifoCount = std::min(LatencyFrames(), FifoCapacity);
  for (size_t i = 0; i < r.fifoCount; ++i) r.fifo[i] = AudioFrame{};
}

// The output stood still while the machine's time ran on (a delay, a wait for
// a key, a late audio thread): the writes of that time take effect at once,
// and both clocks move on by the time skipped, keeping the fifo's delay.
void CatchUp(uint64_t nowNanos) {
  ApplyDueWrites(nowNanos);
  r.baseNanos += nowNanos - OutNanos(r.outCount);
}

void MakeResampler() {
  int error = 0;
  if (!r.src) r.src = src_new(SRC_SINC_FASTEST, 2, &error);
}

// The output starts at `outRate` from now on; the resampler is made here only
// when OplSynthPrepare did not make it (RestartOutput empties it).
void SetUpResampler(uint32_t outRate, uint64_t nowNanos) {
  MakeResampler();
  r.outRate = outRate;
  ApplyDueWrites(nowNanos);
  r.baseNanos = nowNanos;
  r.nativeCount = r.outCount = 0;
  RestartOutput();
}

// One block of native frames, each write applied at the first frame at or
// after the time it was made.
void GenerateBlock() {
  for (size_t i = 0; i < BlockFrames; ++i) {
    if (r.pending.count > 0) ApplyDueWrites(NativeNanos(r.nativeCount));
    Bit16s* out = r.block + 2 * i;
    OPL3_Generate(&r.chip, out);
    r.silentFrames = (out[0] == 0 && out[1] == 0 && r.pending.count == 0) ? r.silentFrames + 1 : 0;
    ++r.nativeCount;
  }
  src_short_to_float_array(r.block, r.stage, int(2 * BlockFrames));
}

void PushResampled(long frames) {
  for (long i = 0; i < frames; ++i) {
    if (r.fifoCount == FifoCapacity) {  // never in steady state: drop the oldest
      r.fifoHead = (r.fifoHead + 1) % FifoCapacity;
      --r.fifoCount;
    }
    r.fifo[(r.fifoHead + r.fifoCount++) % FifoCapacity] = {r.resampled[2 * i], r.resampled[2 * i + 1]};
  }
}

// The staged block through the resampler into the fifo.
void ResampleBlock() {
  if (!r.src) return;
  size_t used = 0;
  while (used < BlockFrames) {
    SRC_DATA data{};
    data.data_in = r.stage + 2 * used;
    data.input_frames = long(BlockFrames - used);
    data.data_out = r.resampled;
    data.output_frames = long(ResampledCapacity);
    data.src_ratio = double(r.outRate) / OplNativeHz;
    if (src_process(r.src, &data) != 0 || (data.input_frames_used == 0 && data.output_frames_gen == 0)) return;
    used += size_t(data.input_frames_used);
    PushResampled(data.output_frames_gen);
  }
}

// A silent chip: time moves on as if the frames were made, and the
// resampler starts afresh from silence when the chip wakes up.
AudioFrame IdleFrame() {
  ++r.outCount;
  while (NativeNanos(r.nativeCount) < OutNanos(r.outCount)) ++r.nativeCount;
  if (!r.resting) {
    r.resting = true;
    RestartOutput();
  }
  r.last = AudioFrame{};
  return r.last;
}

}  // namespace

void OplSynthReset() {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.queue.Clear();
  std::memset(shared.shadow, 0, sizeof shared.shadow);
  shared.resync = false;
  OPL3_Reset(&r.chip, OplNativeHz);
  r.pending.Clear();
  r.silentFrames = 0;
  r.resting = false;
  if (r.src) src_delete(r.src);
  r.src = nullptr;
  r.outRate = 0;
  r.last = AudioFrame{};
}

void OplSynthPrepare() { MakeResampler(); }

void OplSynthWrite(uint64_t atNanos, uint16_t index, uint8_t value) {
  index &= RegisterCount - 1;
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
  TakeQueuedWrites();
  if (nowNanos > OutNanos(r.outCount) + MaxLagNanos) CatchUp(nowNanos);
  if (r.silentFrames >= IdleNativeFrames) return IdleFrame();
  r.resting = false;
  ++r.outCount;
  // Every block whose last frame's time the output clock has passed.
  while (NativeNanos(r.nativeCount + BlockFrames - 1) < OutNanos(r.outCount)) {
    GenerateBlock();
    ResampleBlock();
  }
  if (r.fifoCount > 0) {
    r.last = r.fifo[r.fifoHead];
    r.fifoHead = (r.fifoHead + 1) % FifoCapacity;
    --r.fifoCount;
  }
  return r.last;
}
