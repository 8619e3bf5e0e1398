// The FM chip (OPL2/OPL3) at 0x388 and, on an SB16, at base + 0 to 3.
//
// Ports: index (and status on read) at +0, data at +1; an OPL3 has its second
// register bank's index at +2 and data at +3. The status register carries the
// two timers' flags and the IRQ bit; an OPL2 also reads 0x06 in its low bits.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices/audio_frame.h"

// What makes the chip's sound, handed over by the machine at boot: every
// register write with the machine time it was made at goes in, one frame at
// the output rate comes out (see the synthesizer for the rules of each).
struct OplSynthesis {
  void (*reset)();    // a fresh chip and an empty write queue
  void (*prepare)(uint32_t outRate);  // what rendering needs, before an audio thread renders
  void (*write)(uint64_t atNanos, uint16_t index, uint8_t value);
  AudioFrame (*render)(uint64_t nowNanos, uint32_t outRate);
  bool (*resting)();              // silent until the next write, none waiting
  void (*skip)(uint64_t frames);  // while resting: as many renders, not asked for
  // Right after a render: the frames the next renders will give while no
  // register is written, each render at most `periodNanos` after the last,
  // up to `max`; then as many renders as that made at once.
  size_t (*ahead)(uint64_t nowNanos, uint64_t periodNanos, uint32_t outRate, AudioFrame* out, size_t max);
  void (*takeAhead)(size_t frames);
};

// type: "opl3", "opl2" or "none". The chip is always at 0x388 and, when a
// card is present, also at the card's base port. Its output rate is the
// default 44100 Hz until the machine sets the rate of its audio back-end.
void Opl3Init(const std::string& type, bool cardPresent, uint16_t cardBase, const OplSynthesis& synthesis);
void Opl3SetOutputRate(uint32_t rate);  // 0: back to the default

// The chip's output for the next sample period of the output rate,
// register writes applied at the machine time they were made.
// Safe to call from the audio thread: it never waits for a lock.
AudioFrame OplRenderFrame();

// The chip rests: its frames are silence until a register write wakes it.
bool OplResting();
// Register writes (and resets) so far: a rest goes on while the count stays.
extern std::atomic<uint32_t> oplDataWrites;
inline uint32_t OplWriteCount() { return oplDataWrites.load(std::memory_order_acquire); }
// Offline, while resting: the output frames that were not asked for, one
// sample period each (the same as that many OplRenderFrame calls).
void OplSkipFrames(uint64_t frames);

// Offline, right after OplRenderFrame: the frames the next OplRenderFrame
// calls will give while no register is written and the machine time moves
// on at most `periodNanos` a call, up to `max` (0 when the chip cannot tell
// them now); OplTakeFramesAhead then stands for that many calls, no more.
size_t OplFramesAhead(uint64_t periodNanos, AudioFrame* out, size_t max);
void OplTakeFramesAhead(size_t frames);

// Makes ready what OplRenderFrame needs, before an audio thread calls it.
void Opl3PrepareRender();

// The register file as last written (index bit 8: second bank), for tests.
uint8_t OplRegister(uint16_t index);
