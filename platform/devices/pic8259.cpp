// 8259 master controller with the non-specific EOI, fixed priorities.
#include "platform/devices/pic8259.h"

#include "platform/machine/interrupts.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t PicCommand = 0x20;
constexpr uint16_t PicData = 0x21;
constexpr uint8_t NonSpecificEoi = 0x20;

uint8_t inService = 0;
uint8_t requested = 0;
uint8_t mask = 0;

bool Blocked(uint8_t irq) {
  // In service at this level or a higher one (lower number).
  uint8_t higherOrEqual = uint8_t((1u << (irq + 1)) - 1);
  return (inService & higherOrEqual) != 0 || (mask & (1u << irq)) != 0;
}

void Deliver(uint8_t irq) {
  inService |= uint8_t(1u << irq);
  requested &= uint8_t(~(1u << irq));
  Registers regs;
  CallInterruptRoutine(GetVector(uint8_t(8 + irq)), regs);
}

void DeliverPending() {
  for (uint8_t irq = 0; irq < 8; ++irq)
    if ((requested & (1u << irq)) && !Blocked(irq)) Deliver(irq);
}

void WriteCommand(uint16_t, uint8_t value) {
  InterruptGuard guard;
  if (value == NonSpecificEoi) {
    for (uint8_t irq = 0; irq < 8; ++irq)
      if (inService & (1u << irq)) {
        inService &= uint8_t(~(1u << irq));
        break;
      }
  }
}

uint8_t ReadData(uint16_t) { return mask; }
void WriteData(uint16_t, uint8_t value) { mask = value; }

}  // namespace

void Pic8259Init() {
  inService = requested = mask = 0;
  ClaimPorts(PicCommand, 1, nullptr, WriteCommand);
  ClaimPorts(PicData, 1, ReadData, WriteData);
}

void RaiseIrq(uint8_t irq) {
  InterruptGuard guard;
  requested |= uint8_t(1u << irq);
  if (!Blocked(irq)) Deliver(irq);
  // A handler that sent its EOI lets waiting requests through now.
  DeliverPending();
}

uint8_t PicInService() { return inService; }
