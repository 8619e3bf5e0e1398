// 8254 channel 0 as a periodic clock event.
#include "platform/devices/pit8254.h"

#include "platform/machine/clock.h"
#include "platform/machine/interrupts.h"
#include "platform/devices/pic8259.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t Channel0Port = 0x40;
constexpr uint16_t ControlPort = 0x43;

struct Pit {
  uint32_t divisor = 65536;
  uint8_t pendingLow = 0;
  bool expectHigh = false;   // lobyte/hibyte access: the next write is the high byte
  uint8_t accessMode = 3;    // 1 low only, 2 high only, 3 low then high
  uint64_t nextTick = 0;     // machine time of the next IRQ 0, in nanoseconds
  uint64_t phaseNum = 0;     // sub-nanosecond remainder, in units of 1/PitInputHz ns
  EventId event = 0;
  bool running = false;
};

Pit pit;

void ScheduleNext();

void Tick() {
  InterruptGuard guard;
  if (!pit.running) return;
  ScheduleNext();
  RaiseIrq(0);
}

void ScheduleNext() {
  // Exact period: divisor * 1e9 / 1193182 ns, carried as a remainder.
  uint64_t total = uint64_t(pit.divisor) * 1000000000ull + pit.phaseNum;
  pit.nextTick += total / PitInputHz;
  pit.phaseNum = total % PitInputHz;
  pit.event = ScheduleEvent(pit.nextTick, Tick, true);
}

void Restart() {
  if (pit.event) CancelEvent(pit.event);
  pit.nextTick = MachineNanos();
  pit.phaseNum = 0;
  pit.running = true;
  ScheduleNext();
}

void SetDivisor(uint32_t value) {
  pit.divisor = value == 0 ? 65536 : value;
  Restart();
}

void WriteControl(uint16_t, uint8_t value) {
  InterruptGuard guard;
  if ((value >> 6) != 0) return;  // only channel 0 is wired
  uint8_t access = (value >> 4) & 3;
  if (access == 0) return;        // counter latch: nothing to do for us
  pit.accessMode = access;
  pit.expectHigh = false;
}

void WriteChannel0(uint16_t, uint8_t value) {
  InterruptGuard guard;
  switch (pit.accessMode) {
    case 1: SetDivisor(value); break;
    case 2: SetDivisor(uint32_t(value) << 8); break;
    default:
      if (!pit.expectHigh) {
        pit.pendingLow = value;
        pit.expectHigh = true;
      } else {
        pit.expectHigh = false;
        SetDivisor(pit.pendingLow | (uint32_t(value) << 8));
      }
  }
}

uint8_t ReadChannel0(uint16_t) { return 0; }

}  // namespace

void Pit8254Init() {
  pit = Pit{};
  ClaimPorts(Channel0Port, 1, ReadChannel0, WriteChannel0);
  ClaimPorts(ControlPort, 1, nullptr, WriteControl);
  Restart();
}

void Pit8254Stop() {
  if (pit.event) CancelEvent(pit.event);
  pit.running = false;
  pit.event = 0;
}

uint32_t PitDivisor() { return pit.divisor; }
