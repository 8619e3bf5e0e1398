// FM synthesizer driver: the chip's detection, the instrument bank from
// FM.DAT, melodic voices with allocation and stealing, and the rhythm section.
#pragma once
#include <cstdint>

#include "platform/machine/interrupts.h"

constexpr int FmParamCount = 11;
constexpr int FmProgramCount = 128;
constexpr int FmBankSize = FmParamCount * FmProgramCount;  // 1408 bytes
constexpr int MaxVoices = 15;
constexpr uint8_t RhythmBase = 0xA0;  // register 0xBD: rhythm on, deep tremolo, no drum keyed

// Byte 128 * k + i of FM.DAT: register parameter k of instrument i.
struct FmBank {
  uint8_t param[FmParamCount][FmProgramCount];
};

struct FmVoice {
  bool active;          // holds a note that has not been released
  int32_t startTime;    // songTime when the note started
  uint8_t midiChannel;  // 0 to 15
  uint8_t note;         // 0 to 127
};

extern const uint8_t OperatorOffset[9];
extern const uint8_t VoiceChannel[MaxVoices];
extern const uint16_t FnumTable[128];

extern FmBank fmBank;
extern uint16_t fmBasePort;        // 0: no chip found
extern uint8_t lastVoice;          // 5 (OPL2 mode) or 14 (OPL3 mode)
extern bool windowsEnhanced;
extern uint8_t channelProgram[16];
extern uint8_t savedFrequency[18][2];  // registers 0xA0 and 0xB0 (key bit clear) per chip channel
extern FmVoice voices[MaxVoices];
extern InterruptHandler savedTimerVector;  // INT 8 as found at start

void WriteFm(uint8_t bank, uint8_t reg, uint8_t value);
uint8_t DetectFm(uint16_t port);  // 0 none, 2 OPL2, 3 OPL3
void SetInstrument(uint8_t channel, uint8_t program, uint8_t velocity);
void SetNote(uint8_t channel, uint8_t note);
void KeyOff(uint8_t channel);
void QuickRelease(uint8_t channel);
void NoteOn(uint8_t midiChannel, uint8_t note, uint8_t velocity);
void NoteOff(uint8_t midiChannel, uint8_t note, uint8_t velocity);
void PlayDrum(uint8_t midiChannel, uint8_t note, uint8_t velocity);
void ResetRhythm();
