// FM chip sound: Nuked OPL3 behind a timed write queue, resampled with
// libsamplerate.
//
// Two sides share only the write queue and its overflow snapshot, under one
// mutex: the writers lock it, the renderer only tries it and, when it is
// busy, renders on with the writes it already holds. Everything else below
// belongs to the renderer alone.
#include "platform/host/opl_synth.h"

#include <samplerate.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

constexpr size_t QueueCapacity = 4096;
constexpr size_t StageCapacity = 256;    // native frames per render call, at most
constexpr size_t FifoCapacity = 1024;    // resampled frames waiting to go out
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
  uint64_t outCount = 0;     // output frames made since baseNanos
  float stage[2 * StageCapacity];
  size_t staged = 0;
  float resampled[2 * StageCapacity];
  std::array<AudioFrame, FifoCapacity> fifo;
  size_t fifoHead = 0;
  size_t fifoCount = 0;
  AudioFrame last;
  uint64_t silentFrames = 0;  // native frames of exact silence since the last write
};

Shared shared;
Renderer r;

uint64_t NativeNanos(uint64_t n) { return r.baseNanos + n * NanosPerSecond / OplNativeHz; }
uint64_t OutNanos(uint64_t n) { return r.baseNanos + n * NanosPerSecond / r.outRate; }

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

// The output stood still while the machine's time ran on (a delay, a wait for
// a key, a late audio thread): the writes of that time take effect at once.
void CatchUp(uint64_t nowNanos) {
  ApplyDueWrites(nowNanos);
  r.baseNanos = nowNanos;
  r.nativeCount = 0;
  r.outCount = 0;
}

void SetUpResampler(uint32_t outRate, uint64_t nowNanos) {
  if (r.src) src_delete(r.src);
  int error = 0;
  r.src = src_new(SRC_SINC_FASTEST, 2, &error);
  r.outRate = outRate;
  r.staged = 0;
  r.fifoHead = r.fifoCount = 0;
  CatchUp(nowNanos);
}

void GenerateUpTo(uint64_t endNanos) {
  while (r.staged < StageCapacity && NativeNanos(r.nativeCount) < endNanos) {
    ApplyDueWrites(NativeNanos(r.nativeCount));
    Bit16s out[2];
    OPL3_Generate(&r.chip, out);
    r.silentFrames = (out[0] == 0 && out[1] == 0 && r.pending.count == 0) ? r.silentFrames + 1 : 0;
    r.stage[2 * r.staged] = float(out[0]) / 32768.0f;
    r.stage[2 * r.staged + 1] = float(out[1]) / 32768.0f;
    ++r.staged;
    ++r.nativeCount;
  }
}

void Resample() {
  if (!r.src) return;
  SRC_DATA data{};
  data.data_in = r.stage;
  data.input_frames = long(r.staged);
  data.data_out = r.resampled;
  data.output_frames = long(StageCapacity);
  data.src_ratio = double(r.outRate) / OplNativeHz;
  if (src_process(r.src, &data) != 0) {
    r.staged = 0;
    return;
  }
  size_t used = size_t(data.input_frames_used);
  std::memmove(r.stage, r.stage + 2 * used, (r.staged - used) * 2 * sizeof(float));
  r.staged -= used;
  for (long i = 0; i < data.output_frames_gen; ++i) {
    if (r.fifoCount == FifoCapacity) {  // never in steady state: drop the oldest
      r.fifoHead = (r.fifoHead + 1) % FifoCapacity;
      --r.fifoCount;
    }
    r.fifo[(r.fifoHead + r.fifoCount++) % FifoCapacity] = {r.resampled[2 * i], r.resampled[2 * i + 1]};
  }
}

// A silent chip: time moves on as if the frames were made, and the
// resampler starts afresh from silence when the chip wakes up.
AudioFrame IdleFrame() {
  ++r.outCount;
  while (NativeNanos(r.nativeCount) < OutNanos(r.outCount)) ++r.nativeCount;
  if (r.staged > 0 || r.fifoCount > 0) {
    r.staged = 0;
    r.fifoHead = r.fifoCount = 0;
    if (r.src) src_reset(r.src);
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
  if (r.src) src_delete(r.src);
  r.src = nullptr;
  r.outRate = 0;
  r.last = AudioFrame{};
}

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
  GenerateUpTo(OutNanos(r.outCount + 1));
  ++r.outCount;
  Resample();
  if (r.fifoCount > 0) {
    r.last = r.fifo[r.fifoHead];
    r.fifoHead = (r.fifoHead + 1) % FifoCapacity;
    --r.fifoCount;
  }
  return r.last;
}
