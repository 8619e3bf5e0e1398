// FM synthesizer driver.
#include "midi/fm_driver.h"

#include "midi/midi_player.h"
#include "midi/sequencer.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_vectors.h"
#include "platform/machine/ports.h"
#include "platform/dos/runtime.h"

namespace {

constexpr int DetectDelayMs = 1;
// The values read are thrown away; the port reads only pass the time the chip needs before it
// takes the next write.
constexpr int IndexSettleReads = 25;
constexpr int DataSettleReads = 100;

// One drum's operator: registers 0x20, 0x40 (0xFF: the velocity's level),
// 0x60, 0x80, 0xE0 at `op`, then the feedback/connection register.
struct DrumOperator {
  uint8_t op, r20, r40, r60, r80, rE0, channel, rC0;
};
// Marks a table entry whose level comes from the velocity, so 0xFF itself cannot be used as a
// fixed level.
constexpr uint8_t Level = 0xFF;

// The modulator's fixed level keeps the bass drum's timbre the same at every velocity; only the
// carrier gets louder. Both entries write channel 6's register 0xC6, so the carrier's 0x10,
// written last, stays.
constexpr DrumOperator BassModulator = {0x10, 0x00, 0x0D, 0xF8, 0x66, 0x00, 6, 0x30};
constexpr DrumOperator BassCarrier = {0x13, 0x00, Level, 0xF6, 0x57, 0x00, 6, 0x10};
constexpr DrumOperator HiHat = {0x11, 0x00, Level, 0xF0, 0x06, 0x00, 7, 0x10};
constexpr DrumOperator Snare = {0x14, 0x00, Level, 0xF0, 0x07, 0x02, 7, 0x10};
constexpr DrumOperator TomTom = {0x12, 0x02, Level, 0xF0, 0x06, 0x00, 8, 0x10};
constexpr DrumOperator Cymbal = {0x15, 0x04, Level, 0xF0, 0x06, 0x00, 8, 0x10};

constexpr uint8_t BassBit = 0x10, HiHatBit = 0x01, SnareBit = 0x08, TomBit = 0x04, CymbalBit = 0x02;

// Splits a chip channel, 0 to 17, into register bank and channel within it: 11 gives bank 1,
// channel 2.
void BankOf(uint8_t channel, uint8_t& bank, uint8_t& inBank) {
  bank = channel > 8 ? 1 : 0;
  inBank = channel > 8 ? uint8_t(channel - 9) : channel;
}

// The low six bits are attenuation, 0 being loudest, so they are turned into loudness, scaled and
// turned back; the top two bits pass through. Stored 0x4A at velocity 64: 53 * 64 / 127 = 26,
// level 37, result 0x65. A velocity above 127 can push loudness past 63, which is held at level 0.
uint8_t ScaledLevel(uint8_t stored, uint8_t velocity) {
  unsigned loudness = (63u - (stored & 0x3Fu)) * velocity / 127u;
  unsigned level = loudness > 63 ? 0 : 63 - loudness;
  return uint8_t((stored & 0xC0) | level);
}

// Takes the port as an argument because WriteFm writes nothing until fmBasePort is set, and
// detection runs before that.
void DetectWrite(uint16_t port, uint8_t reg, uint8_t value) {
  OutPort(port, reg);
  RtDelay(DetectDelayMs);
  OutPort(uint16_t(port + 1), value);
  RtDelay(DetectDelayMs);
}

void ReadBank() {
  uint16_t handle = 0;
  if (uint16_t err = DosOpen("FM.DAT", dosmode::Read, handle)) RtRunError(err, "InitFm");
  for (auto& table : fmBank.param) {
    uint16_t done = 0;
    if (uint16_t err = DosRead(handle, table, FmProgramCount, done)) RtRunError(err, "InitFm");
    if (done != FmProgramCount) RtRunError(100, "InitFm");  // a short read is a disk read error
  }
  if (uint16_t err = DosClose(handle)) RtRunError(err, "InitFm");
}

void WriteDrumOperator(const DrumOperator& d, uint8_t level) {
  WriteFm(0, uint8_t(0x20 + d.op), d.r20);
  WriteFm(0, uint8_t(0x40 + d.op), d.r40 == Level ? level : d.r40);
  WriteFm(0, uint8_t(0x60 + d.op), d.r60);
  WriteFm(0, uint8_t(0x80 + d.op), d.r80);
  WriteFm(0, uint8_t(0xE0 + d.op), d.rE0);
  WriteFm(0, uint8_t(0xC0 + d.channel), d.rC0);
}

// The drum bit of a note's group, 0 for notes outside every group.
uint8_t DrumBit(uint8_t note) {
  // Notes 35 to 81 all share five drums, so 42 and 46, for example, sound the same. Each group has
  // one bit, which PlayDrum uses to pick the operator settings.
  switch (note) {
    case 35: case 36: case 41: case 43: return BassBit;
    case 37: case 39: case 42: case 44: case 46: case 56: case 62:
    case 69: case 70: case 71: case 72: case 78: return HiHatBit;
    case 38: case 40: return SnareBit;
    case 45: case 47: case 48: case 50: case 60: case 61: case 63: case 64:
    case 65: case 66: case 67: case 68: case 73: case 74: case 75: case 76: case 77: return TomBit;
    case 49: case 51: case 52: case 53: case 54: case 55: case 57: case 58:
    case 59: case 79: case 80: case 81: return CymbalBit;
    default: return 0;
  }
}

}  // namespace

// Offset of a channel's first operator within its bank; the second lies 3 higher, hence registers
// such as 0x23 and 0x43 in SetInstrument.
const uint8_t OperatorOffset[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
// Channels 6, 7 and 8 are left out because the rhythm section owns them. The first six entries lie
// in bank 0, so lastVoice = 5 keeps an OPL2 away from the second bank.
const uint8_t VoiceChannel[MaxVoices] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// F-numbers by MIDI note; the octave block of note n is n / 16.
const uint16_t FnumTable[128] = {
    86, 91, 96, 102, 108, 114, 121, 128, 136, 144, 153, 162, 172, 182, 192, 204,  // block 0
    108, 114, 121, 128, 136, 144, 153, 162, 172, 182, 192, 204, 216, 229, 242, 257,  // block 1
    136, 144, 153, 162, 172, 182, 192, 204, 216, 229, 242, 257, 272, 288, 306, 324,  // block 2
    172, 182, 192, 204, 216, 229, 242, 257, 272, 288, 306, 324, 343, 363, 385, 408,  // block 3
    216, 229, 242, 257, 272, 288, 306, 324, 343, 363, 385, 408, 432, 458, 485, 514,  // block 4
    272, 288, 306, 324, 343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647,  // block 5
    343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686, 726, 770, 816,  // block 6
    432, 458, 485, 514, 544, 577, 611, 647, 686, 726, 770, 816, 864, 916, 970, 1023,  // block 7
};

FmBank fmBank;
uint16_t fmBasePort = 0;
uint8_t lastVoice = 5;
bool windowsEnhanced = false;
uint8_t channelProgram[16] = {};
// KeyOff writes these back to clear the key bit without changing the pitch of the fading note.
uint8_t savedFrequency[18][2] = {};
FmVoice voices[MaxVoices] = {};
InterruptHandler savedTimerVector = nullptr;

// ---- chip access -------------------------------------------------------

void WriteFm(uint8_t bank, uint8_t reg, uint8_t value) {
  if (fmBasePort == 0) return;  // no chip answered: nothing to write to
  uint16_t port = uint16_t(fmBasePort + (bank ? 2 : 0));
  OutPort(port, reg);
  for (int i = 0; i < IndexSettleReads; ++i) InPort(port);
  OutPort(uint16_t(port + 1), value);
  for (int i = 0; i < DataSettleReads; ++i) InPort(port);
}

// Starts timer 1 and looks for its overflow in the status byte: bits 5 to 7 must be clear before,
// and exactly bits 7 and 6 set after. The delay inside DetectWrite gives the timer ample time to
// run out.
uint8_t DetectFm(uint16_t port) {
  DetectWrite(port, 0x00, 0x00);
  DetectWrite(port, 0x04, 0x60);  // both timers masked
  DetectWrite(port, 0x04, 0x60);
  uint8_t before = InPort(port);
  DetectWrite(port, 0x02, 0xFF);  // timer 1 overflows after one 80 us step
  DetectWrite(port, 0x04, 0x21);  // timer 1 started
  uint8_t after = InPort(port);
  DetectWrite(port, 0x04, 0x60);
  DetectWrite(port, 0x04, 0x60);
  if ((before & 0xE0) != 0 || (after & 0xE0) != 0xC0) return 0;
  // Status bits 1 and 2 read as 0 on an OPL3 but not on an OPL2.
  return (InPort(port) & 0x06) == 0 ? 3 : 2;
}

void InitFm() {
  ReadBank();
  lastVoice = 5;
  if (DetectFm(0x388) != 0) fmBasePort = 0x388;
  // A later hit replaces an earlier one, so 0x220 is preferred to 0x240, and both to 0x388.
  for (uint16_t port : {uint16_t(0x240), uint16_t(0x220)}) {
    uint8_t found = DetectFm(port);
    if (found != 0) fmBasePort = port;
    if (found == 3) lastVoice = 14;
  }
  if (fmBasePort != 0 && lastVoice != 5) {
    WriteFm(1, 0x05, 0x01);  // OPL3 mode on
    WriteFm(1, 0x04, 0x00);  // no four-operator pairs
  }
  Registers regs;
  // The Windows enhanced-mode check: AL comes back as 0x00 or 0x80 when it is not running.
  // SetTempo then limits the interrupt rate if it is.
  regs.ax = 0x1600;
  Intr(0x2F, regs);
  windowsEnhanced = regs.al() != 0x00 && regs.al() != 0x80;
  // Must be read before StartTimer installs TimerHandler, which chains to this vector; StopTimer
  // puts it back.
  savedTimerVector = DosGetVector(0x08);
}

// ---- melodic voices ----------------------------------------------------

void SetInstrument(uint8_t channel, uint8_t program, uint8_t velocity) {
  // Bank parameters 0 to 4 set the first operator, 5 the channel's feedback and connection, 6 to
  // 10 the second operator. Velocity scales both levels, so it can change the timbre as well as
  // the loudness.
  uint8_t bank, h;
  BankOf(channel, bank, h);
  uint8_t m = OperatorOffset[h];
  const auto& p = fmBank.param;
  program &= 0x7F;  // a damaged file's data byte may have bit 7 set: stay inside the bank
  WriteFm(bank, uint8_t(0x20 + m), p[0][program]);
  WriteFm(bank, uint8_t(0x40 + m), ScaledLevel(p[1][program], velocity));
  WriteFm(bank, uint8_t(0x60 + m), p[2][program]);
  WriteFm(bank, uint8_t(0x80 + m), p[3][program]);
  WriteFm(bank, uint8_t(0xE0 + m), p[4][program]);
  // Bits 4 and 5 send the channel to both the left and right outputs in OPL3 mode; without them it
  // would be silent there.
  WriteFm(bank, uint8_t(0xC0 + h), uint8_t(p[5][program] | 0x30));
  WriteFm(bank, uint8_t(0x23 + m), p[6][program]);
  WriteFm(bank, uint8_t(0x43 + m), ScaledLevel(p[7][program], velocity));
  WriteFm(bank, uint8_t(0x63 + m), p[8][program]);
  WriteFm(bank, uint8_t(0x83 + m), p[9][program]);
  WriteFm(bank, uint8_t(0xE3 + m), p[10][program]);
}

void SetNote(uint8_t channel, uint8_t note) {
  uint8_t bank, h;
  BankOf(channel, bank, h);
  note &= 0x7F;  // a damaged file's data byte may have bit 7 set: stay inside the table
  uint16_t f = FnumTable[note];
  savedFrequency[channel][0] = uint8_t(f & 0xFF);
  // The block goes in bits 2 to 4 and the F-number's top bits in 0 and 1. Note 69 has F-number 288
  // in block 4: low byte 0x20, high byte 0x11, written as 0x31 with the key bit.
  savedFrequency[channel][1] = uint8_t((note / 16) * 4 + f / 256);
  WriteFm(bank, uint8_t(0xA0 + h), savedFrequency[channel][0]);
  WriteFm(bank, uint8_t(0xB0 + h), uint8_t(savedFrequency[channel][1] + 0x20));
}

void KeyOff(uint8_t channel) {
  uint8_t bank, h;
  BankOf(channel, bank, h);
  WriteFm(bank, uint8_t(0xA0 + h), savedFrequency[channel][0]);
  WriteFm(bank, uint8_t(0xB0 + h), savedFrequency[channel][1]);
}

void QuickRelease(uint8_t channel) {
  uint8_t bank = channel > 8 ? 1 : 0;
  uint8_t m = OperatorOffset[channel % 9];
  // Sustain level 0 with the fastest release, on both operators, cuts the old note short.
  // SetInstrument later overwrites these registers for the new one.
  WriteFm(bank, uint8_t(0x80 + m), 0x0F);
  WriteFm(bank, uint8_t(0x83 + m), 0x0F);
  KeyOff(channel);
}

void NoteOn(uint8_t midiChannel, uint8_t note, uint8_t velocity) {
  // MIDI files often write a note's end as a note-on with velocity 0.
  if (velocity == 0) {
    NoteOff(midiChannel, note, velocity);
    return;
  }
  int chosen = -1;
  for (int v = 0; v <= lastVoice && chosen < 0; ++v)
    if (!voices[v].active) chosen = v;
  if (chosen < 0) {  // all busy: the voice that started first gives way
    chosen = 0;
    // On equal start times the lowest voice is taken.
    for (int v = 1; v <= lastVoice; ++v)
      if (voices[v].startTime < voices[chosen].startTime) chosen = v;
    QuickRelease(VoiceChannel[chosen]);
  }
  uint8_t channel = VoiceChannel[chosen];
  // The instrument goes in first, because SetNote sets the key bit and the note starts sounding at
  // once.
  SetInstrument(channel, channelProgram[midiChannel & 0x0F], velocity);
  SetNote(channel, note);
  voices[chosen] = FmVoice{true, songTime, uint8_t(midiChannel & 0x0F), uint8_t(note & 0x7F)};
}

void NoteOff(uint8_t midiChannel, uint8_t note, uint8_t) {
  for (int v = 0; v <= lastVoice; ++v) {
    // Only the first match is released, so a note struck twice needs two note-offs. A stolen voice
    // carries its new note, so the old note's late note-off normally finds nothing.
    if (voices[v].active && voices[v].midiChannel == midiChannel && voices[v].note == note) {
      KeyOff(VoiceChannel[v]);
      voices[v].active = false;
      return;
    }
  }
}

// ---- rhythm section ----------------------------------------------------

void PlayDrum(uint8_t, uint8_t note, uint8_t velocity) {
  if (velocity == 0) return;
  uint8_t bit = DrumBit(note);
  if (bit == 0) return;
  // Velocity 1 gives 63, the quietest level; 127 gives 13, so drums stay below full volume.
  uint8_t level = uint8_t(63 - ((velocity * 8) / 10) / 2);
  switch (bit) {
    case BassBit:
      WriteDrumOperator(BassModulator, level);
      WriteDrumOperator(BassCarrier, level);
      break;
    case HiHatBit: WriteDrumOperator(HiHat, level); break;
    case SnareBit: WriteDrumOperator(Snare, level); break;
    case TomBit: WriteDrumOperator(TomTom, level); break;
    default: WriteDrumOperator(Cymbal, level); break;
  }
  // A drum strikes when its bit goes from 0 to 1, so the bit is cleared at once to let the next
  // hit strike again.
  WriteFm(0, 0xBD, uint8_t(RhythmBase | bit));
  WriteFm(0, 0xBD, RhythmBase);
}

// PlayDrum leaves pitch alone, so the drum channels' frequencies must be set here before playback.
// For channel 6, 0x09 is block 2 plus a high part of 1: 256 + 0x90 = 400.
void ResetRhythm() {
  WriteFm(0, 0x01, 0x20);  // waveform selection on
  WriteFm(0, 0xBD, RhythmBase);
  WriteFm(0, 0xA6, 0x90);  // channels 6, 7, 8: F-numbers 400, 500, 650 in block 2, keyed off
  WriteFm(0, 0xB6, 0x09);
  WriteFm(0, 0xA7, 0xF4);
  WriteFm(0, 0xB7, 0x09);
  WriteFm(0, 0xA8, 0x8A);
  WriteFm(0, 0xB8, 0x0A);
}
