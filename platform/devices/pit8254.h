// 8254 programmable interval timer, channel 0: raises IRQ 0 every
// divisor / 1193182 seconds (divisor 0 means 65536, the BIOS's 18.2 Hz).
// Control byte at port 0x43, the divisor's low then high byte at port 0x40.
#pragma once
#include <cstdint>

constexpr uint32_t PitInputHz = 1193182;

void Pit8254Init();
void Pit8254Stop();
uint32_t PitDivisor();  // the divisor in effect, 1 to 65536
