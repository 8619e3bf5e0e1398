// The DSP's sample clock between the DSP and the audio host.
//  - Offline, each conversion moves virtual time one sample period, takes one
//    input frame and emits one output frame carrying the DAC's held level.
//  - Live, the audio thread takes each period in two steps: the capture
//    becomes ADC bytes for the main thread, then the DAC bytes the main thread
//    wrote in answer to them (same cycle) or to the period before (one period
//    later) are played, the DAC holding its last level for any that are
//    missing, which count as late.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/devices/audio_frame.h"

class AudioHost;

// `onOutputCut`, offline: an output could not take what was written (it
// ends the run; called between blocks of the input).
void SampleClockInit(AudioHost* host, std::function<void()> onInputEnd, std::function<void()> onOutputCut = nullptr);
// The next converted input sample. Offline it always succeeds (silence after
// the end of the input) and moves virtual time one sample period on; live it
// fails while the capture has not delivered the next frame.
bool SampleClockTryInput(uint8_t& adcByte);
// The same as a value: the byte, or -1 where SampleClockTryInput fails.
// The DSP's status read takes this form: nothing passes through memory.
int SampleClockNextInput();
// Live: sleeps until new input may have arrived (bounded, short).
void SampleClockWaitInput();
void SampleClockWriteDac(uint8_t level);
uint8_t SampleClockDacLevel();
// Live, main thread: whether the main loop may run at real-time priority
// (while the program handles the keyboard itself). Taken away at once;
// given back at the next sample.
void SampleClockMainLoopRealtime(bool allowed);
// Offline: emits the last period; the host's Stop closes the files.
void SampleClockFinish();
uint64_t SampleClockInputCount();

// Live, on the audio thread, once per period at the machine's rate, with no
// lock, no allocation and no system call:
// the capture becomes ADC bytes for the main thread; `output` gets the FM
// chip's frames, for SampleClockPlay.
void SampleClockCapture(const AudioFrame* capture, AudioFrame* output, uint32_t frames);
// The main thread has answered the last sample of the newest capture.
bool SampleClockOutputReady();
// The main thread took input during the period before the newest capture:
// it is running, so waiting for its answer makes sense.
bool SampleClockMainKeepingUp();
// Turns `output` into the line output of the newest capture (sameCycle) or
// of the one before; the count of samples the main thread had not answered.
uint32_t SampleClockPlay(const AudioFrame* capture, AudioFrame* output, uint32_t frames, bool sameCycle);
// Periods with missing samples and the samples missing, counted from the
// main loop's first sample to its last (lock-free, any thread).
void SampleClockLateCounts(uint64_t& periods, uint64_t& samples);
// Live: the sound held while the main loop stood still (a dialog waiting for
// a key, a calculation), apart from the late periods of a loop that runs.
struct SampleClockHold {
  bool holding = false;      // a hold is under way
  bool forKey = false;       // ... while the program waited for a key
  double lastSeconds = 0;    // the one under way, else the last one
  double totalSeconds = 0;   // all holds of the run
};
SampleClockHold SampleClockHolds();
