// The DSP's sample clock between the DSP and the audio host.
//  - Offline, each conversion moves virtual time one sample period, takes one
//    input frame and emits one output frame carrying the DAC's held level.
//  - Live, the audio thread renders whole periods (SampleClockRenderPeriod):
//    it turns the capture into ADC bytes for the main thread and plays the DAC
//    bytes the main thread wrote during the previous period, holding the last
//    one when the main loop is late or stopped.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/host/audio_host.h"

void SampleClockInit(AudioHost* host, std::function<void()> onInputEnd);
// The next converted input sample. Offline it always succeeds (silence after
// the end of the input) and moves virtual time one sample period on; live it
// fails while the capture has not delivered the next frame.
bool SampleClockTryInput(uint8_t& adcByte);
// Live: sleeps until new input may have arrived (bounded, short).
void SampleClockWaitInput();
void SampleClockWriteDac(uint8_t level);
uint8_t SampleClockDacLevel();
// Offline: emits the last period; the host's Stop closes the files.
void SampleClockFinish();
uint64_t SampleClockInputCount();

// Live, on the audio thread: one period of `frames` frames at the machine's
// rate. No lock, no allocation, no system call.
void SampleClockRenderPeriod(const AudioFrame* capture, AudioFrame* output, uint32_t frames);
