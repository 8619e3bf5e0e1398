// The SB16 mixer: the 40-byte settings record and the register writes.
// The program only ever writes the chip: the whole record goes out at start
// and after every change made from the keyboard.
#pragma once
#include <cstdint>

// Byte n of the record is b[n]: 0-15 volumes (the order of the volume row),
// 16-22 and 24-30 input switches, 23 and 31 input gains, 32-36 output
// switches, 37 and 38 output gains, 39 the mic's automatic gain control.
struct MixerState {
  uint8_t b[40];
};
static_assert(sizeof(MixerState) == 40);

constexpr uint8_t MixerSwitchOn = 255;

extern MixerState mixerState;

void WriteMixerRegister(uint8_t reg, uint8_t value);
// Sends the whole record as 24 register writes, 0x30 to 0x47.
void ApplyMixer();
// Register value of a gain byte: 1 -> 0, 2 -> 64, 4 -> 128.
uint8_t GainField(uint8_t gain);

// One setter per register or register pair; a pair writes left first.
void SetMasterVolume(uint8_t left, uint8_t right);
void SetVoiceVolume(uint8_t left, uint8_t right);
void SetMidiVolume(uint8_t left, uint8_t right);
void SetCdVolume(uint8_t left, uint8_t right);
void SetLineVolume(uint8_t left, uint8_t right);
void SetMicVolume(uint8_t value);            // 0x3A
void SetSpeakerVolume(uint8_t value);        // 0x3B
void SetOutputSwitches(uint8_t value);       // 0x3C
void SetInputLeftSwitches(uint8_t value);    // 0x3D
void SetInputRightSwitches(uint8_t value);   // 0x3E
void SetInputGainLeft(uint8_t value);        // 0x3F
void SetInputGainRight(uint8_t value);       // 0x40
void SetOutputGainLeft(uint8_t value);       // 0x41
void SetOutputGainRight(uint8_t value);      // 0x42
void SetAgc(uint8_t value);                  // 0x43
void SetTrebleLeft(uint8_t value);           // 0x44
void SetTrebleRight(uint8_t value);          // 0x45
void SetBassLeft(uint8_t value);             // 0x46
void SetBassRight(uint8_t value);            // 0x47
