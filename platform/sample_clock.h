// The DSP's sample clock: one input frame taken per conversion, one output
// frame per sample period carrying the DAC's held level.
#pragma once
#include <cstdint>
#include <functional>

class AudioHost;

void SampleClockInit(AudioHost* host, std::function<void()> onInputEnd);
// The next converted input sample. Offline it always succeeds (silence after
// the end of the input) and moves virtual time one sample period on; live it
// fails while the capture has not delivered the next frame.
bool SampleClockTryInput(uint8_t& adcByte);
void SampleClockWaitInput();
void SampleClockWriteDac(uint8_t level);
uint8_t SampleClockDacLevel();
// Offline: emits the last period and closes nothing; the host's Stop does that.
void SampleClockFinish();
uint64_t SampleClockInputCount();
