// The SB16 mixer chip at base + 4 (register index) and base + 5 (data). It
// keeps every register and reads back what was written, as the chip does.
// The analogue path reads the same registers to set volumes and routing.
#pragma once
#include <cstdint>

void Sb16MixerInit(uint16_t basePort);
uint8_t Sb16MixerRegister(uint8_t index);
// Counts register writes, so readers can notice a change cheaply.
uint32_t Sb16MixerWriteCount();
