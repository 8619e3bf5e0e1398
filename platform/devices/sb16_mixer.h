// The SB16 mixer chip at base + 4 (register index) and base + 5 (data). It
// keeps every register and reads back what was written, as the chip does.
// The analogue path reads the same registers to set volumes and routing.
#pragma once
#include <atomic>
#include <cstdint>

void Sb16MixerInit(uint16_t basePort);
uint8_t Sb16MixerRegister(uint8_t index);
// Counts register writes, so readers can notice a change cheaply: inline,
// as the analogue path looks at it for every sample.
extern std::atomic<uint32_t> sb16MixerWrites;
inline uint32_t Sb16MixerWriteCount() { return sb16MixerWrites.load(std::memory_order_acquire); }
