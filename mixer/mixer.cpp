// SB16 mixer register writes: the record's bytes into the chip's registers.
#include "mixer/mixer.h"

#include "audio/sound_card.h"
#include "platform/machine/ports.h"

MixerState mixerState;

void WriteMixerRegister(uint8_t reg, uint8_t value) {
  OutPort(soundCard.mixerAddrPort, reg);
  (void)InPort(soundCard.mixerDataPort);  // one read between index and data, as the chip is driven
  OutPort(soundCard.mixerDataPort, value);
}

// A gain byte other than 1, 2 or 4 (only a damaged configuration holds one)
// selects x1.
uint8_t GainField(uint8_t gain) {
  if (gain == 2) return 64;
  if (gain == 4) return 128;
  return 0;
}

void SetMasterVolume(uint8_t left, uint8_t right) {
  WriteMixerRegister(0x30, left);
  WriteMixerRegister(0x31, right);
}
void SetVoiceVolume(uint8_t left, uint8_t right) {
  WriteMixerRegister(0x32, left);
  WriteMixerRegister(0x33, right);
}
void SetMidiVolume(uint8_t left, uint8_t right) {
  WriteMixerRegister(0x34, left);
  WriteMixerRegister(0x35, right);
}
void SetCdVolume(uint8_t left, uint8_t right) {
  WriteMixerRegister(0x36, left);
  WriteMixerRegister(0x37, right);
}
void SetLineVolume(uint8_t left, uint8_t right) {
  WriteMixerRegister(0x38, left);
  WriteMixerRegister(0x39, right);
}
void SetMicVolume(uint8_t value) { WriteMixerRegister(0x3A, value); }
void SetSpeakerVolume(uint8_t value) { WriteMixerRegister(0x3B, value); }
void SetOutputSwitches(uint8_t value) { WriteMixerRegister(0x3C, value); }
void SetInputLeftSwitches(uint8_t value) { WriteMixerRegister(0x3D, value); }
void SetInputRightSwitches(uint8_t value) { WriteMixerRegister(0x3E, value); }
void SetInputGainLeft(uint8_t value) { WriteMixerRegister(0x3F, value); }
void SetInputGainRight(uint8_t value) { WriteMixerRegister(0x40, value); }
void SetOutputGainLeft(uint8_t value) { WriteMixerRegister(0x41, value); }
void SetOutputGainRight(uint8_t value) { WriteMixerRegister(0x42, value); }
void SetAgc(uint8_t value) { WriteMixerRegister(0x43, value); }
void SetTrebleLeft(uint8_t value) { WriteMixerRegister(0x44, value); }
void SetTrebleRight(uint8_t value) { WriteMixerRegister(0x45, value); }
void SetBassLeft(uint8_t value) { WriteMixerRegister(0x46, value); }
void SetBassRight(uint8_t value) { WriteMixerRegister(0x47, value); }

namespace {

bool On(int n) { return mixerState.b[n] == MixerSwitchOn; }

// Register bits of the seven input switches starting at byte `first`:
// MIDI L, MIDI R, CD L, CD R, Line L, Line R, Mic.
uint8_t InputSwitchBits(int first) {
  static const uint8_t bits[7] = {64, 32, 4, 2, 16, 8, 1};
  uint8_t value = 0;
  for (int i = 0; i < 7; ++i)
    if (On(first + i)) value = uint8_t(value | bits[i]);
  return value;
}

// Output switches, bytes 32-36: CD L, CD R, Line L, Line R, Mic.
uint8_t OutputSwitchBits() {
  static const uint8_t bits[5] = {4, 2, 16, 8, 1};
  uint8_t value = 0;
  for (int i = 0; i < 5; ++i)
    if (On(32 + i)) value = uint8_t(value | bits[i]);
  return value;
}

}  // namespace

void ApplyMixer() {
  const uint8_t* b = mixerState.b;
  SetMasterVolume(b[0], b[1]);
  SetTrebleLeft(b[2]);
  SetTrebleRight(b[3]);
  SetBassLeft(b[4]);
  SetBassRight(b[5]);
  SetVoiceVolume(b[6], b[7]);
  SetMidiVolume(b[8], b[9]);
  SetCdVolume(b[10], b[11]);
  SetLineVolume(b[12], b[13]);
  SetMicVolume(b[14]);
  SetSpeakerVolume(b[15]);
  SetInputLeftSwitches(InputSwitchBits(16));
  SetInputGainLeft(GainField(b[23]));
  SetInputRightSwitches(InputSwitchBits(24));
  SetInputGainRight(GainField(b[31]));
  SetOutputSwitches(OutputSwitchBits());
  SetOutputGainLeft(GainField(b[37]));
  SetOutputGainRight(GainField(b[38]));
  SetAgc(On(39) ? 0 : 1);  // the register bit disables the control
}
