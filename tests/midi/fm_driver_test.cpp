// The FM driver: chip detection and mode, voice allocation and stealing,
// velocity scaling, the rhythm section and the programs kept across songs.
#include "midi_fixture.h"
#include "platform/bios/bios.h"
#include "platform/devices/opl3.h"

namespace {

// One row per machine. A base of 0 stands for no chip found, and last is the highest voice index,
// so 5 means six voices and 14 means fifteen.
struct Machine {
  const char* what;
  const char* opl;
  bool card;
  uint16_t base;   // fmBasePort found
  uint8_t last;    // lastVoice
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Machine& c, std::ostream* os) { *os << c.what; }

class FmDetection : public MidiTest, public testing::WithParamInterface<Machine> {};

TEST_P(FmDetection, FindsTheChipAndSetsItsMode) {
  const Machine& m = GetParam();
  Boot(m.opl, m.card);
  EXPECT_EQ(fmBasePort, m.base);
  EXPECT_EQ(lastVoice, m.last);
  // The mode bit follows the voices and not the chip: Opl3Alone has an OPL3 but last is 5, so
  // register 0x105 must read 0.
  EXPECT_EQ(OplRegister(0x105), m.last == 14 ? 1 : 0) << "OPL3 mode bit";
  // Derived from the chip alone, because DetectFm is asked about 0x388 here even in the rows where
  // the driver settled on 0x220.
  uint8_t expected = std::string(m.opl) == "opl3" ? 3 : std::string(m.opl) == "opl2" ? 2 : 0;
  EXPECT_EQ(DetectFm(0x388), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FmDetection,
    testing::Values(Machine{"Opl3OnCard", "opl3", true, 0x220, 14},
                    // Found only at 0x388, an OPL3 runs in OPL2 mode.
                    Machine{"Opl3Alone", "opl3", false, 0x388, 5}, Machine{"Opl2OnCard", "opl2", true, 0x220, 5},
                    Machine{"None", "none", true, 0, 5}),
    [](const testing::TestParamInfo<Machine>& info) { return info.param.what; });

TEST_F(MidiTest, NoChipMeansNoPortTraffic) {
  Boot("none");
  // Logging starts after Boot, so the port accesses InitFm makes while looking for a chip are not
  // counted.
  SetPortLogging(true);
  NoteOn(0, 60, 100);
  ResetRhythm();
  EXPECT_TRUE(TakePortLog().empty());
}

TEST_F(MidiTest, WindowsEnhancedModeFollowsTheMultiplexAnswer) {
  struct Case {
    uint8_t major;
    bool enhanced;
  };
  // Boot has already run InitFm before the answer is set, so InitFm must run again to see it.
  // Majors 0 and 0x80 both count as no enhanced mode.
  for (Case c : {Case{0, false}, Case{3, true}, Case{4, true}, Case{0x80, false}}) {
    Boot();
    SetWindowsEnhancedMode(c.major, 0);
    InitFm();
    EXPECT_EQ(windowsEnhanced, c.enhanced) << "major " << int(c.major);
  }
}

struct Voices {
  const char* what;
  const char* opl;
  int count;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Voices& c, std::ostream* os) { *os << c.what; }

class FmVoices : public MidiTest, public testing::WithParamInterface<Voices> {};

// Channels 0 to 8 lie in the first register bank and 9 to 17 in the second; bit 0x20 of 0xB0 plus
// the channel is key-on. Channel 12 reads 0x100 | (0xB0 + 3) = 0x1B3.
bool KeyedOn(uint8_t channel) {
  uint16_t bank = channel > 8 ? 0x100 : 0;
  return (OplRegister(uint16_t(bank | (0xB0 + channel % 9))) & 0x20) != 0;
}

TEST_P(FmVoices, AllSoundTogetherAndTheNextStealsTheOldest) {
  Boot(GetParam().opl);
  int n = GetParam().count;
  for (int i = 0; i < n; ++i) {
    // Distinct start times give every voice its own age, so the choice of the oldest is not a tie.
    songTime = 10 + i;
    NoteOn(0, uint8_t(40 + i), 100);
  }
  for (int v = 0; v < n; ++v) {
    EXPECT_TRUE(voices[v].active) << v;
    EXPECT_TRUE(KeyedOn(VoiceChannel[v])) << "channel " << int(VoiceChannel[v]);
  }
  // Channels 6 to 8 belong to the rhythm section, which is why 9 channels give 6 voices and 18
  // give 15.
  for (uint8_t rhythm : {6, 7, 8}) EXPECT_FALSE(KeyedOn(rhythm));
  // Make voice 2 the oldest, then one more note takes it after a quick release.
  voices[2].startTime = 1;
  SetPortLogging(true);
  songTime = 100;
  NoteOn(1, 90, 100);
  auto writes = ChipWrites(TakePortLog(), fmBasePort);
  // Voice 2 is expected on channel 2 of the first bank in both modes. Its modulator registers are
  // at m and its carrier's at m + 3.
  uint8_t m = OperatorOffset[2];
  ASSERT_GE(writes.size(), 2u);
  // Release rate 15, the fastest, must reach both operators before anything else is written, so
  // that the old note dies away before the new program is loaded.
  EXPECT_EQ(writes[0], (ChipWrite{uint16_t(0x80 + m), 0x0F}));
  EXPECT_EQ(writes[1], (ChipWrite{uint16_t(0x83 + m), 0x0F}));
  EXPECT_EQ(voices[2].note, 90);
  EXPECT_EQ(voices[2].midiChannel, 1);
  EXPECT_EQ(voices[2].startTime, 100);
  EXPECT_TRUE(voices[0].active && voices[0].note == 40) << "the others keep their notes";
}

INSTANTIATE_TEST_SUITE_P(Modes, FmVoices,
                         testing::Values(Voices{"Opl2", "opl2", 6}, Voices{"Opl3", "opl3", 15}),
                         [](const testing::TestParamInfo<Voices>& info) { return info.param.what; });

TEST_F(MidiTest, StealingAmongEqualStartTimesTakesTheLowestVoice) {
  Boot("opl2");
  // Notes 50 to 55 fill voices 0 to 5. The seventh, 56, meets six equal ages and must take voice
  // 0, leaving 51 in voice 1.
  for (int i = 0; i < 7; ++i) NoteOn(0, uint8_t(50 + i), 100);  // all at songTime 0
  EXPECT_EQ(voices[0].note, 56);
  EXPECT_EQ(voices[1].note, 51);
}

TEST_F(MidiTest, RepeatedNoteTakesTwoVoicesAndReleasesTheLowerFirst) {
  Boot();
  NoteOn(2, 60, 100);
  NoteOn(2, 60, 100);
  EXPECT_TRUE(voices[0].active && voices[1].active);
  // One note-off ends only one of the two equal notes, so each note-on needs its own release.
  NoteOff(2, 60, 0);
  EXPECT_FALSE(voices[0].active);
  EXPECT_TRUE(voices[1].active);
  EXPECT_FALSE(KeyedOn(VoiceChannel[0]));
  EXPECT_TRUE(KeyedOn(VoiceChannel[1]));
  NoteOn(2, 60, 0);  // velocity 0 releases like a note-off
  EXPECT_FALSE(voices[1].active);
  EXPECT_FALSE(KeyedOn(VoiceChannel[1]));
  NoteOff(3, 60, 0);  // nothing on that channel: nothing happens
}

TEST_F(MidiTest, KeyOffKeepsTheFrequency) {
  Boot();
  NoteOn(0, 69, 100);  // block 4, F-number 288
  EXPECT_EQ(OplRegister(0xA0), 288 & 0xFF);
  // 288 is 0x120: 0xA0 takes the low byte 0x20, and 0xB0 takes the top bits, 1, beside the block
  // and key-on, giving 0x31. After the release only key-on is gone, 0x11, since another pitch
  // would be heard in the fading note.
  EXPECT_EQ(OplRegister(0xB0), 0x20 | (4 << 2) | 1);
  NoteOff(0, 69, 0);
  EXPECT_EQ(OplRegister(0xA0), 288 & 0xFF);
  EXPECT_EQ(OplRegister(0xB0), (4 << 2) | 1);
}

struct Scaling {
  uint8_t stored;
  uint8_t velocity;
  uint8_t written;
};

TEST_F(MidiTest, VelocityScalesBothOutputLevelsAndKeepsKeyScaling) {
  Boot();
  // Levels are attenuation, 63 being the quietest. The expected values fit 63 - (63 - level) *
  // velocity / 127 with the quotient rounded down: level 10 at velocity 64 gives 63 - 26 = 37. The
  // top two bits, key scaling, pass through unchanged.
  for (Scaling s : {Scaling{0x00, 127, 0x00}, Scaling{0x00, 64, 32}, Scaling{0x00, 1, 63},
                    Scaling{0x00, 0, 63}, Scaling{0xCA, 127, 0xCA}, Scaling{0x4A, 64, 0x40 | 37},
                    Scaling{0x3F, 100, 0x3F}}) {
    fmBank.param[1][7] = s.stored;
    fmBank.param[7][7] = s.stored;
    SetInstrument(12, 7, s.velocity);  // channel 12: bank 1, channel 3 within it
    uint8_t m = OperatorOffset[3];
    EXPECT_EQ(OplRegister(uint16_t(0x140 + m)), s.written) << int(s.stored) << " at " << int(s.velocity);
    EXPECT_EQ(OplRegister(uint16_t(0x143 + m)), s.written);
  }
}

TEST_F(MidiTest, InstrumentWritesTheElevenParametersOfTheProgram) {
  Boot();
  // The low bits hold k itself, so two swapped parameters show up, and the top bits vary too: k =
  // 7 gives 0x87. Velocity 127 below leaves the levels unscaled, so the stored bytes can be
  // compared directly.
  for (int k = 0; k < FmParamCount; ++k) fmBank.param[k][5] = uint8_t(0x11 * (k + 1) & 0xC0) | uint8_t(k);
  SetInstrument(4, 5, 127);
  uint8_t m = OperatorOffset[4];
  const uint16_t regs[FmParamCount] = {0x20, 0x40, 0x60, 0x80, 0xE0, 0, 0x23, 0x43, 0x63, 0x83, 0xE3};
  for (int k = 0; k < FmParamCount; ++k) {
    // Parameter 5 goes to a register per channel, not per operator, so its 0 in the table is a
    // placeholder and it is checked after the loop.
    if (k == 5) continue;
    EXPECT_EQ(OplRegister(uint16_t(regs[k] + m)), fmBank.param[k][5]) << "parameter " << k;
  }
  EXPECT_EQ(OplRegister(0xC4), fmBank.param[5][5] | 0x30) << "both outputs enabled";
}

TEST_F(MidiTest, DrumNotesStrikeTheirDrumOnce) {
  Boot();
  ResetRhythm();
  SetPortLogging(true);
  PlayDrum(9, 42, 127);
  auto writes = ChipWrites(TakePortLog(), fmBasePort);
  // The operator and channel are set up first, then the hi-hat bit of 0xBD goes up and straight
  // down again. Without the second write the next hit would find the bit already set and not
  // strike.
  std::vector<ChipWrite> hiHat = {{0x31, 0x00}, {0x51, 0x0D}, {0x71, 0xF0}, {0x91, 0x06},
                                  {0xF1, 0x00}, {0xC7, 0x10}, {0xBD, 0xA1}, {0xBD, 0xA0}};
  EXPECT_EQ(writes, hiHat);
  PlayDrum(9, 36, 1);  // the bass drum writes both operators
  writes = ChipWrites(TakePortLog(), fmBasePort);
  // Two operators at six writes each, then strike and release, make 14. Index 1 is the modulator's
  // level, unscaled even at velocity 1; index 7 is the carrier's, scaled down to 63.
  ASSERT_EQ(writes.size(), 14u);
  EXPECT_EQ(writes[1], (ChipWrite{0x50, 0x0D}));
  EXPECT_EQ(writes[7], (ChipWrite{0x53, 63}));
  EXPECT_EQ(writes[12], (ChipWrite{0xBD, 0xB0}));
  // 34 and 82 lie just outside the drum range 35 to 81, and 0 and 127 are the ends of the note
  // range. Velocity 0 must not strike either.
  for (uint8_t silent : {34, 82, 0, 127}) PlayDrum(15, silent, 127);
  PlayDrum(9, 42, 0);
  EXPECT_TRUE(ChipWrites(TakePortLog(), fmBasePort).empty());
}

TEST_F(MidiTest, EveryDrumNoteFrom35To81HasADrum) {
  Boot();
  SetPortLogging(true);
  for (uint8_t note = 35; note <= 81; ++note) {
    PlayDrum(9, note, 100);
    auto writes = ChipWrites(TakePortLog(), fmBasePort);
    ASSERT_FALSE(writes.empty()) << int(note);
    // Ending on RhythmBase shows that no drum bit is left up, whichever drum the note chose.
    EXPECT_EQ(writes.back(), (ChipWrite{0xBD, RhythmBase}));
  }
}

TEST_F(MidiTest, ResetRhythmTunesTheDrumChannels) {
  Boot();
  ResetRhythm();
  EXPECT_EQ(OplRegister(0x01), 0x20);
  EXPECT_EQ(OplRegister(0xBD), 0xA0);
  // The F-number is put together from its low byte and two high bits; the mask drops the block and
  // key-on bits. For 400, 0x190, these are 0x90 and 1.
  EXPECT_EQ(OplRegister(0xA6) | (OplRegister(0xB6) & 3) << 8, 400);
  EXPECT_EQ(OplRegister(0xA7) | (OplRegister(0xB7) & 3) << 8, 500);
  EXPECT_EQ(OplRegister(0xA8) | (OplRegister(0xB8) & 3) << 8, 650);
}

}  // namespace
