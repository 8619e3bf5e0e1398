// The SB16 mixer: the 40-byte settings record and the register writes.
#pragma once
#include <cstdint>

struct MixerState {
  uint8_t b[40];
};

extern MixerState mixerState;

void WriteMixerRegister(uint8_t reg, uint8_t value);
void ApplyMixer();
