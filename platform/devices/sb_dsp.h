// Sound Blaster DSP at base + 6 (reset), + 0xA (read data), + 0xC (write
// data and command, write status) and + 0xE (read status): reset answering
// 0xAA, version 0xE1, direct-mode input 0x20 and output 0x10.
#pragma once
#include <cstdint>

struct SbDspConfig {
  bool present = true;
  uint16_t base = 0x220;
  uint8_t major = 4;
  uint8_t minor = 5;
};

void SbDspInit(const SbDspConfig& config);
