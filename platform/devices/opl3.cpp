// FM chip device: address latch, register file, the two timers with their
// status flags, and the hand-over of every register write to the synthesizer.
#include "platform/devices/opl3.h"

#include <atomic>
#include <mutex>

#include "platform/devices/sound_writes.h"
#include "platform/machine/clock.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t StandardPort = 0x388;  // where every FM chip answers, card or not
constexpr uint16_t IndexOffset0 = 0;
constexpr uint16_t DataOffset0 = 1;
constexpr uint16_t IndexOffset1 = 2;

constexpr uint16_t RegTimer1 = 0x02;
constexpr uint16_t RegTimer2 = 0x03;
constexpr uint16_t RegTimerControl = 0x04;

constexpr uint8_t StatusIrq = 0x80;
constexpr uint8_t StatusTimer1 = 0x40;
constexpr uint8_t StatusTimer2 = 0x20;
constexpr uint8_t Opl2StatusBits = 0x06;  // an OPL2's low status bits read 1 1 0

constexpr uint32_t DefaultOutRate = 44100;

enum class ChipType { None, Opl2, Opl3 };

struct Timer {
  uint64_t tickNanos;      // 80 us for timer 1, 320 us for timer 2
  uint8_t preset = 0;      // counts up from here; overflows after 256 - preset ticks
  bool running = false;
  bool masked = false;
  bool flag = false;
  uint64_t deadline = 0;   // machine time of the next overflow

  uint64_t Period() const { return uint64_t(256 - preset) * tickNanos; }
};

struct Opl {
  ChipType type = ChipType::None;
  uint16_t latch = 0;       // register index of the next data write, bit 8 = bank
  uint8_t regs[0x200] = {};
  Timer timers[2] = {{80000}, {320000}};
};

std::mutex lock;  // port writes come from the main thread and the timer's thread
Opl opl;

// What a status read needs, published under `lock` after every change of the
// timers, so that the reads (a driver polls the status port after every
// register write) take no lock: a sequence count, odd while the writer
// changes the fields, tells a reader to read again.
struct StatusView {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint64_t> deadline[2] = {0, 0};
  std::atomic<uint8_t> bits{0};  // bit i: timer i's flag; bit 2 + i: it runs unmasked; bit 4: OPL2
};
StatusView view;
constexpr uint8_t ViewOpl2 = 0x10;

void PublishStatus() {
  uint8_t bits = opl.type == ChipType::Opl2 ? ViewOpl2 : 0;
  for (int i = 0; i < 2; ++i) {
    const Timer& t = opl.timers[i];
    if (t.flag) bits |= uint8_t(1 << i);
    if (t.running && !t.masked) bits |= uint8_t(4 << i);
  }
  uint32_t s = view.sequence.load(std::memory_order_relaxed);
  view.sequence.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (int i = 0; i < 2; ++i) view.deadline[i].store(opl.timers[i].deadline, std::memory_order_relaxed);
  view.bits.store(bits, std::memory_order_relaxed);
  view.sequence.store(s + 2, std::memory_order_release);
}
std::atomic<bool> present{false};  // read by the audio thread
OplSynthesis synth;
// Set before an audio stream starts and after it stopped, so the audio
// thread reads it without a lock.
uint32_t outRate = DefaultOutRate;

// Overflows that fell due since the last look set their flag unless masked.
void UpdateTimers(uint64_t now) {
  for (Timer& t : opl.timers) {
    if (!t.running || now < t.deadline) continue;
    if (!t.masked) t.flag = true;
    uint64_t late = now - t.deadline;
    t.deadline += (late / t.Period() + 1) * t.Period();
  }
}

void WriteTimerControl(uint8_t value, uint64_t now) {
  UpdateTimers(now);
  if (value & StatusIrq) {  // IRQ reset: clears the flags, the other bits are ignored
    for (Timer& t : opl.timers) t.flag = false;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    Timer& t = opl.timers[i];
    t.masked = (value & (i == 0 ? 0x40 : 0x20)) != 0;
    if (t.masked) t.flag = false;
    bool start = (value & (1 << i)) != 0;
    if (start && !t.running) t.deadline = now + t.Period();
    t.running = start;
  }
}

// A timer's flag is set, or an overflow fell due since the timers were last
// brought up to date: the next write does that, with the same result.
uint8_t Status(uint64_t now) {
  uint8_t bits;
  uint64_t deadline[2];
  for (;;) {
    uint32_t s = view.sequence.load(std::memory_order_acquire);
    bits = view.bits.load(std::memory_order_relaxed);
    deadline[0] = view.deadline[0].load(std::memory_order_relaxed);
    deadline[1] = view.deadline[1].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((s & 1) == 0 && view.sequence.load(std::memory_order_relaxed) == s) break;
  }
  uint8_t status = 0;
  if ((bits & 1) || ((bits & 4) && now >= deadline[0])) status |= StatusTimer1;
  if ((bits & 2) || ((bits & 8) && now >= deadline[1])) status |= StatusTimer2;
  if (status) status |= StatusIrq;
  if (bits & ViewOpl2) status |= Opl2StatusBits;
  return status;
}

void WriteData(uint8_t value) {
  uint64_t now = MachineNanos();
  opl.regs[opl.latch] = value;
  switch (opl.latch) {
    // A new preset is loaded at the next overflow: the count under way ends
    // at the old period.
    case RegTimer1:
      UpdateTimers(now);
      opl.timers[0].preset = value;
      PublishStatus();
      break;
    case RegTimer2:
      UpdateTimers(now);
      opl.timers[1].preset = value;
      PublishStatus();
      break;
    case RegTimerControl:
      WriteTimerControl(value, now);
      PublishStatus();
      break;
    default: break;
  }
  synth.write(now, opl.latch, value);
  oplDataWrites.fetch_add(1, std::memory_order_release);
  CountSoundDeviceWrite();
}

uint8_t ReadPort(uint16_t) { return Status(MachineNanos()); }

void WritePort(uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock);
  uint16_t offset = uint16_t(port & 3);
  if (offset == DataOffset0 || offset == DataOffset0 + IndexOffset1) {
    WriteData(value);
  } else {
    opl.latch = uint16_t((offset == IndexOffset1 ? 0x100 : 0) | value);
  }
}

void ClaimChip(uint16_t base) {
  uint16_t count = opl.type == ChipType::Opl3 ? 4 : 2;
  ClaimPorts(uint16_t(base + IndexOffset0), count, ReadPort, WritePort);
}

}  // namespace

std::atomic<uint32_t> oplDataWrites{0};

void Opl3Init(const std::string& type, bool cardPresent, uint16_t cardBase, const OplSynthesis& synthesis) {
  std::lock_guard<std::mutex> guard(lock);
  opl = Opl{};
  opl.type = type == "opl3" ? ChipType::Opl3 : type == "opl2" ? ChipType::Opl2 : ChipType::None;
  synth = synthesis;
  outRate = DefaultOutRate;
  synth.reset();
  oplDataWrites.fetch_add(1, std::memory_order_release);
  CountSoundDeviceWrite();
  PublishStatus();
  present = opl.type != ChipType::None;
  if (!present) return;
  ClaimChip(StandardPort);
  if (cardPresent) ClaimChip(cardBase);
}

void Opl3SetOutputRate(uint32_t rate) { outRate = rate ? rate : DefaultOutRate; }

AudioFrame OplRenderFrame() {
  if (!present) return AudioFrame{};
  return synth.render(MachineNanos(), outRate);
}

bool OplResting() { return present && synth.resting(); }

void OplSkipFrames(uint64_t frames) { synth.skip(frames); }

size_t OplFramesAhead(uint64_t periodNanos, AudioFrame* out, size_t max) {
  if (!present || !synth.ahead) return 0;
  return synth.ahead(MachineNanos(), periodNanos, outRate, out, max);
}

void OplTakeFramesAhead(size_t frames) {
  if (frames > 0) synth.takeAhead(frames);
}

void Opl3PrepareRender() { synth.prepare(outRate); }

uint8_t OplRegister(uint16_t index) {
  std::lock_guard<std::mutex> guard(lock);
  return opl.regs[index & 0x1FF];
}
