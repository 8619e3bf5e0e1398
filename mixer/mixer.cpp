// SB16 mixer register writes.
#include "mixer/mixer.h"

MixerState mixerState;

void WriteMixerRegister(uint8_t, uint8_t) {}
void ApplyMixer() {}
