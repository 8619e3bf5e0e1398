// The FM chip (OPL2/OPL3) at 0x388 and, on an SB16, at base + 0 to 3.
//
// Ports: index (and status on read) at +0, data at +1; an OPL3 has its second
// register bank's index at +2 and data at +3. The status register carries the
// two timers' flags and the IRQ bit; an OPL2 also reads 0x06 in its low bits.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/audio/audio_host.h"

// type: "opl3", "opl2" or "none". The chip is always at 0x388 and, when a
// card is present, also at the card's base port.
void Opl3Init(const std::string& type, bool cardPresent, uint16_t cardBase);

// The chip's output for the next sample period of the machine's output
// rate, register writes applied at the machine time they were made.
// Safe to call from the audio thread: it never waits for a lock.
AudioFrame OplRenderFrame();

// The chip rests: its frames are silence until a register write wakes it.
bool OplResting();
// Offline, while resting: the output frames that were not asked for, one
// sample period each (the same as that many OplRenderFrame calls).
void OplSkipFrames(uint64_t frames);

// Makes ready what OplRenderFrame needs, before an audio thread calls it.
void Opl3PrepareRender();

// The register file as last written (index bit 8: second bank), for tests.
uint8_t OplRegister(uint16_t index);
