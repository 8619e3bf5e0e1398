// The card's analogue world around the DSP, as the SB16 mixer registers set
// it: the sources (line or mic from the host capture, CD, the FM chip, the
// DAC, the PC speaker) through their volumes into the left input mixer that
// feeds the mono ADC, and through the output switches, master volume, tone
// controls and output gain to the stereo line output.
//
// One thread drives the path: the main thread offline, the audio thread live.
// The path re-reads the mixer registers when their write count moves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/devices/audio_frame.h"

enum class CaptureFeeds : uint8_t { Line, Mic };

// Sets the rate the tone filters are tuned for and clears their memory.
void AnalogPathInit(uint32_t rate, CaptureFeeds capture);
// Whether the FM chip can be heard anywhere: its MIDI volumes are not both
// 0. While it cannot, the sample clock leaves the synthesizer idle.
bool AnalogFmHeard();
// While set, the FM chip's frames are known to be silence (it rests): the
// sums leave its terms out, as they do for a muted chip.
void AnalogSetFmSilent(bool silent);
// The 8-bit ADC sample for one sample period: the left input mixer.
uint8_t AnalogAdcSample(const AudioFrame& capture, const AudioFrame& fm);
// The line output for one sample period.
AudioFrame AnalogOutputFrame(uint8_t dacLevel, const AudioFrame& capture, const AudioFrame& fm);

// Whole blocks at the registers as they are now, the same bytes and frames
// as the calls above. The ADC bytes of `frames` capture frames while the FM
// chip is not heard (its frames are silence):
void AnalogAdcBlock(const AudioFrame* capture, size_t frames, uint8_t* adc);
// While the line output depends on the DAC level alone (the FM chip not
// heard, no line or mic switched to the output, tone flat, so no filter
// memory), its frame for each of the 256 levels; else null. The frames stay
// as they are until this is called again after a mixer write.
const AudioFrame* AnalogDacOnlyFrames();

// Block forms of the two calls above, the same bytes and frames: the ADC
// bytes of `frames` periods with the FM chip's frames, at the registers as
// they are now; and the line output of `frames` periods (DAC level, capture
// and FM frame each) at the registers as the path last read them, for
// periods that ended before a mixer write the path has not yet looked at.
void AnalogAdcFmBlock(const AudioFrame* capture, const AudioFrame* fm, size_t frames, uint8_t* adc);
void AnalogOutputBlockAsRead(const uint8_t* dacLevels, const AudioFrame* capture, const AudioFrame* fm, size_t frames,
                             AudioFrame* out);

// Decoding of the register fields, for the tone filters and for tests.
float MixerVolumeGain(uint8_t reg);   // 5-bit volume: -62..0 dB in 2 dB steps, 0 mutes
int ToneDecibels(uint8_t reg);        // 4-bit tone: -14..+14 dB, 0x80 is flat
float MixerGainFactor(uint8_t reg);   // bits 7-6: x1, x2, x4, x8
