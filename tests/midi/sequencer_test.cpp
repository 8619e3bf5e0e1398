// The sequencer: tick rates and timer divisors, the events of a track, the
// song played in machine time with the BIOS clock kept at its rate.
#include "midi_fixture.h"
#include "platform/bios/bios.h"
#include "platform/machine/clock.h"
#include "platform/bios/memory.h"
#include "platform/devices/opl3.h"
#include "platform/devices/pit8254.h"

namespace {

// Checks the sequencer from the tempo arithmetic up to whole songs. Songs are built as bytes,
// loaded and started; some tests then call TimerHandler directly to look at event parsing alone,
// while the Playback tests advance the machine clock and let the timer interrupt drive it. Results
// are read from the driver's shared state (voices, tracks, songTime), the chip's registers and the
// timer's divisor. Each test boots first, and a song must be loaded before StartPlayback.
constexpr uint64_t Second = 1000000000ull;

struct Rate {
  const char* what;
  int32_t division;
  int32_t tempo;
  bool windows;
  int32_t divisor;
  int32_t ticks;  // per interrupt
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Rate& c, std::ostream* os) { *os << c.what; }

class TempoRates : public MidiTest, public testing::WithParamInterface<Rate> {};

// Division and Windows mode are set before SetTempo, because the divisor is worked out from them.
// Both the driver's figure and the one the timer really holds are checked.
TEST_P(TempoRates, ProgramTheTimer) {
  Boot();
  const Rate& r = GetParam();
  midiSong.division = r.division;
  windowsEnhanced = r.windows;
  SetTempo(r.tempo);
  EXPECT_EQ(pitDivisor, r.divisor);
  EXPECT_EQ(ticksPerInterrupt, r.ticks);
  EXPECT_EQ(PitDivisor(), uint32_t(r.divisor));
}

// Ticks a second are division * 1000000 / tempo, and the divisor is the 1193182 Hz input clock
// over the interrupt rate, rounded down. 96 and 500000 give 192 a second, so 6214. 480 and 250000
// give 1920 a second, divisor 621; under Windows that becomes 960 interrupts of two ticks each,
// divisor 1242. Four ticks a second would need about 298000, so it is held at 65536.
INSTANTIATE_TEST_SUITE_P(
    Figures, TempoRates,
    testing::Values(Rate{"Division96Tempo500000", 96, 500000, false, 6214, 1},
                    Rate{"StartingRate120PerSecond", 96, 96 * 25000 / 3, false, 9943, 1},
                    Rate{"WindowsHoldsTo1000PerSecond", 480, 250000, true, 1242, 2},
                    Rate{"WindowsSlowTempoOneTick", 480, 1000000, true, 2485, 1},
                    Rate{"NoWindowsNoLimit", 480, 250000, false, 621, 1},
                    // Rates the 16-bit counter cannot hold run at its slowest and fastest.
                    Rate{"BelowBiosRate", 4, 1000000, false, 65536, 1},
                    Rate{"AboveInputClock", 65535, 1, false, 2, 1}),
    [](const testing::TestParamInfo<Rate>& info) { return info.param.what; });

// A tempo of zero must leave the earlier 6214 standing, and a division of zero must give the
// slowest divisor; neither may end in a division by zero.
TEST_F(MidiTest, TempoZeroKeepsTheRateAndDivisionZeroRunsAtTheBiosRate) {
  Boot();
  midiSong.division = 96;
  SetTempo(500000);
  SetTempo(0);
  EXPECT_EQ(pitDivisor, 6214);
  midiSong.division = 0;
  SetTempo(500000);
  EXPECT_EQ(pitDivisor, 65536);
  EXPECT_EQ(PitDivisor(), 65536u);
}

// One track of events run through the timer handler until nothing is due.
struct Events {
  const char* what;
  Bytes track;
  std::vector<uint8_t> notes;  // notes of the active voices, lowest voice first
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Events& c, std::ostream* os) { *os << c.what; }

// The length is a variable-length number: 0x82 0x2C is 2 * 128 + 44 = 300, matched by the 150
// pairs. Reading only one length byte would leave the parser inside the text.
Bytes TextMeta300() {
  Bytes t = {0x00, 0xFF, 0x01, 0x82, 0x2C};  // length 300
  for (int i = 0; i < 150; ++i) t.insert(t.end(), {0x90, 0x50});  // would be notes if misread
  t.insert(t.end(), {0x00, 0x90, 0x3C, 0x40});
  return t;
}

class TrackEvents : public MidiTest, public testing::WithParamInterface<Events> {};

TEST_P(TrackEvents, PlayAsRead) {
  Boot();
  std::string name;
  ASSERT_TRUE(Load(Song(0, 1, 96, {Track(GetParam().track)}), name));
  StartPlayback();
  Registers regs;
  // The clock stands still, so only these calls advance the song. All deltas in the tables are
  // zero, which brings every event due within them.
  for (int i = 0; i < 4; ++i) TimerHandler(regs);
  std::vector<uint8_t> sounding;
  for (const FmVoice& v : voices)
    if (v.active) sounding.push_back(v.note);
  EXPECT_EQ(sounding, GetParam().notes);
  const MidiTrack& t = midiSong.tracks[0];
  EXPECT_TRUE(t.time >= TrackFinished || t.position == t.length) << "the track was read to its end";
}

// Most cases put a note after the bytes to be skipped, so a wrong skip length loses that note or
// adds others. In the damaged ones a complete earlier note must stay on, while a note-on that
// lacks its velocity must not sound.
INSTANTIATE_TEST_SUITE_P(
    Tracks, TrackEvents,
    testing::Values(
        Events{"RunningStatus", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40}, {0x3C, 0x3E}},
        Events{"SysExSkippedThroughF7",
               {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0x90, 0x3C, 0x40}, {0x3C}},
        Events{"TextMetaOf300BytesSkippedWhole", TextMeta300(), {0x3C}},
        Events{"NoteOffsOnDrumChannelsDoNothing",
               {0x00, 0x90, 0x3C, 0x40, 0x00, 0x89, 0x3C, 0x00, 0x00, 0x8F, 0x3C, 0x00}, {0x3C}},
        Events{"NoteOffReleases", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0x80, 0x3C, 0x00}, {0x3E}},
        Events{"DataBytesOfOtherEventsSkipped",
               {0x00, 0xA0, 0x3C, 0x10, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xD0, 0x20, 0x00, 0xE0, 0x00, 0x40,
                0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05, 0x00, 0x90, 0x3C, 0x40}, {0x3C}},
        Events{"EndOfTrackStopsTheTrack", {0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3C, 0x40}, {}},
        // Damaged tracks end where their data ends.
        Events{"SysExWithoutF7", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0x02, 0x03}, {0x3C}},
        Events{"MetaLongerThanTheTrack", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 0x41},
               {0x3C}},
        Events{"EndsInsideAnEvent", {0x00, 0x90, 0x3C}, {}},
        Events{"EndsInsideADelta", {0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF}, {0x3C}}),
    [](const testing::TestParamInfo<Events>& info) { return info.param.what; });

TEST_F(MidiTest, ProgramChangeHoldsAcrossSongs) {
  Boot();
  fmBank.param[0][5] = 0x2B;  // instrument 5's modulator byte
  std::string name;
  ASSERT_TRUE(Load(Song(0, 1, 96, {Track({0x00, 0xC3, 0x05, 0x00, 0x93, 0x40, 0x40})}), name));
  StartPlayback();
  Registers regs;
  TimerHandler(regs);
  EXPECT_EQ(channelProgram[3], 5);
  EXPECT_EQ(OplRegister(0x20), 0x2B);
  UnloadMidi();
  // The changed bank byte proves that the second song's note loads the instrument again; a value
  // left in the register would still be 0x2B.
  fmBank.param[0][5] = 0x2C;
  ASSERT_TRUE(Load(Song(0, 1, 96, {Track({0x00, 0x93, 0x40, 0x40})}), name));
  StartPlayback();
  TimerHandler(regs);
  EXPECT_EQ(channelProgram[3], 5);
  EXPECT_EQ(OplRegister(0x20), 0x2C) << "the new song's note still uses program 5";
}

// Playing in machine time: the PIT drives the handler through IRQ 0.
class Playback : public MidiTest {
 protected:
  void Run(uint64_t nanos) { AdvanceClockTo(MachineNanos() + nanos); }
  uint32_t BiosTicks() { return PeekD(BiosDataSegment, bda::TickCount); }
};

// Division 96 with tempo 500000: 192 ticks a second; a note at tick 192.
Bytes NoteAfterOneSecond() {
  return Song(1, 1, 96, {Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x40, 0x90, 0x45, 0x70,
                                0x81, 0x40, 0x80, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00})});
}

// The checks fall at 0.95, 1.05 and 2.05 seconds, just around the note's start and after its
// release.
TEST_F(Playback, EventsComeDueAtTheirTimeAndStopAfterTheEnd) {
  Boot();
  std::string name;
  ASSERT_TRUE(Load(NoteAfterOneSecond(), name));
  StartPlayback();
  EXPECT_EQ(GetVector(8), &TimerHandler);
  Run(Second * 95 / 100);
  EXPECT_FALSE(voices[0].active);
  EXPECT_EQ(PitDivisor(), 6214u);
  Run(Second / 10);
  EXPECT_TRUE(voices[0].active);
  Run(Second);
  EXPECT_FALSE(voices[0].active);
  EXPECT_GE(midiSong.tracks[0].time, TrackFinished);
  int32_t before = songTime;
  Run(Second);
  EXPECT_GT(songTime, before) << "the timer keeps running after the song";
}

// Stopping at 1.2 seconds catches the note while it sounds. It must be keyed off at once, and the
// old vector and slowest divisor must return. The two further seconds show that nothing plays on,
// and the second start needs no new Load.
TEST_F(Playback, StopGivesTheTimerBackAndRestartPlaysFromTheStart) {
  Boot();
  std::string name;
  ASSERT_TRUE(Load(NoteAfterOneSecond(), name));
  StartPlayback();
  Run(Second * 12 / 10);
  ASSERT_TRUE(voices[0].active);
  StopPlayback();
  EXPECT_FALSE(voices[0].active);
  EXPECT_FALSE(OplRegister(0xB0) & 0x20) << "keyed off";
  EXPECT_EQ(PitDivisor(), 65536u);
  EXPECT_EQ(GetVector(8), savedTimerVector);
  Run(Second * 2);
  EXPECT_FALSE(voices[0].active);
  StartPlayback();
  Run(Second * 12 / 10);
  EXPECT_TRUE(voices[0].active) << "the song plays again";
}

struct ClockCase {
  const char* what;
  uint16_t division;
  uint32_t tempo;
  bool windows;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.what; }

class BiosClock : public Playback, public testing::WithParamInterface<ClockCase> {};

// The BIOS clock runs at about 18.2 ticks a second, 182 in ten seconds. The song's timer
// interrupts faster than that: the Usual case at 192 a second would count about 1920 if every
// interrupt reached the BIOS clock.
TEST_P(BiosClock, KeepsEighteenTicksASecondWhateverTheSongsRate) {
  Boot();
  const ClockCase& c = GetParam();
  windowsEnhanced = c.windows;
  Bytes tempo = {0x00, 0xFF, 0x51, 0x03, uint8_t(c.tempo >> 16), uint8_t(c.tempo >> 8), uint8_t(c.tempo)};
  std::string name;
  ASSERT_TRUE(Load(Song(1, 1, c.division, {Track(tempo)}), name));
  StartPlayback();
  uint32_t start = BiosTicks();
  Run(Second * 10);
  EXPECT_NEAR(double(BiosTicks() - start), 182.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, BiosClock,
                         testing::Values(ClockCase{"Slow", 24, 1000000, false}, ClockCase{"Usual", 96, 500000, false},
                                         ClockCase{"Fast", 480, 250000, false},
                                         ClockCase{"WindowsFast", 480, 250000, true}),
                         [](const testing::TestParamInfo<ClockCase>& info) { return info.param.what; });

// Here the mode is set through SetWindowsEnhancedMode and InitFm, not by writing windowsEnhanced.
// Tempo bytes 03 D0 90 are 250000, so the song needs 1920 ticks a second from about 960
// interrupts; counting one tick for each would play it at half speed.
TEST_F(Playback, WindowsModeAdvancesSeveralTicksPerInterrupt) {
  Boot();
  SetWindowsEnhancedMode(3, 10);
  InitFm();
  std::string name;
  ASSERT_TRUE(Load(Song(1, 1, 480, {Track({0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90})}), name));
  StartPlayback();
  Run(Second);
  EXPECT_EQ(ticksPerInterrupt, 2);
  EXPECT_NEAR(double(songTime), 1920.0, 30.0) << "the song's own speed";
}

}  // namespace
