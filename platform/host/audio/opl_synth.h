// The FM chip's sound: Nuked OPL3 at the chip's own 49716 Hz, resampled to
// the machine's output rate.
//
// Register writes come from the machine's threads with the machine time they
// were made at; the audio side makes native frames in small blocks, once the
// output clock has passed them, applies each write at the native frame of its
// time, and hands out output frames a fixed 1.9 ms (at 44.1 kHz) behind the
// chip. The writing side may block briefly; the rendering side never waits
// for a lock.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/audio/audio_host.h"
#include "platform/host/audio/fm_resampler.h"

constexpr uint32_t OplNativeHz = 49716;
// The resampler's filter: flat to 0.8 of the output's band (-0.1 dB there),
// its images and aliases in the band at the 16-bit floor; half its length
// fits the output's fixed look-ahead.
constexpr FmResamplerDesign OplResamplerDesign{20, 0.91, 11.0};

// A fresh chip (all registers 0) and an empty write queue.
void OplSynthReset();
// Makes what rendering at `outRate` needs, so that the frames rendered on an
// audio thread allocate nothing; before the audio stream starts.
void OplSynthPrepare(uint32_t outRate);
// Queues one register write (index 0x000-0x1FF: bit 8 is the second bank).
void OplSynthWrite(uint64_t atNanos, uint16_t index, uint8_t value);
// The next output frame at `outRate`; `nowNanos` is the machine time, used to
// catch up when output stood still while the machine ran on.
AudioFrame OplSynthRender(uint64_t nowNanos, uint32_t outRate);
// The chip is resting: it cannot sound before the next register write, and
// none is waiting. Its frames are silence and cost nothing; the first write
// wakes it with its state and the resampler's as if it had run on.
bool OplSynthResting();
// While resting: the same as that many calls of OplSynthRender, each one
// sample period after the other, with no write between them.
void OplSynthSkipFrames(uint64_t frames);
// For tests and benchmarks: false keeps the chip running through silence,
// the reference a rest must match bit for bit (OplSynthReset allows it again).
void OplSynthAllowRest(bool allowed);

// The synthesis library is loaded by the first write that can make the chip
// sound (a render with no song never loads it). A live run loads it before
// its threads start instead: false with the reason when it is not there.
bool OplSynthLoadLibrary(std::string& error);
// What a write that needs the library does when it cannot be loaded:
// `fail` gets the reason and does not return (by default the reason is
// printed and the process ends).
void OplSynthOnMissingLibrary(void (*fail)(const std::string& reason));
