// The card's analogue world around the DSP: what reaches the ADC from the
// capture, and what the line output carries for a DAC level.
#pragma once
#include <cstdint>

#include "platform/host/audio_host.h"

// The 8-bit ADC sample for one captured frame.
uint8_t AnalogAdcSample(const AudioFrame& capture);
// The line output for one sample period.
AudioFrame AnalogOutputFrame(uint8_t dacLevel, const AudioFrame& capture);
