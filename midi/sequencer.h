// Playback sequencer: the INT 8 handler that runs the song's due events at
// the song's tick rate, and the interval timer's programming.
#pragma once
#include <cstdint>

#include "midi/midi_file.h"
#include "platform/machine/interrupts.h"

constexpr int32_t PitInputClock = 1193181;

extern int32_t songTime;           // ticks since playback started
extern int32_t ticksPerInterrupt;  // 1, or more under Windows enhanced mode
extern int32_t pitDivisor;         // timer input clocks per interrupt
extern int32_t pitAccumulator;     // input clocks since the BIOS handler last ran

void SetTempo(int32_t tempo);  // microseconds per quarter note
void StartTimer();
void StopTimer();
uint8_t ReadTrackByte(MidiTrack& track);
uint32_t ReadVarLen(MidiTrack& track);
void AdvanceTrackTime(MidiTrack& track);
void DoEvent(MidiTrack& track);
void TimerHandler(Registers& regs);
// The most events one timer interrupt handles at the timer's present rate;
// the rest of those due wait for the next one.
int EventsPerInterrupt();
