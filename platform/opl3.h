// The FM chip (OPL2/OPL3) at 0x388 and, on an SB16, at base + 0 to 3.
#pragma once
#include "platform/host/audio_host.h"

// The chip's output for the next sample period of the machine's output
// rate, register writes applied at the machine time they were made.
// Safe to call from the audio thread.
AudioFrame OplRenderFrame();
