// Songs: a crafted file with thousands of notes at one moment must not hold
// the timer interrupt for seconds. One interrupt handles a bounded number of
// events (4000 a second at the timer's rate); the rest follow at the next
// ticks, none is lost, and every track gets its turn.
#include "midi/midi_fixture.h"

namespace {

constexpr int TrackCount = 64;
constexpr int NotesPerTrack = 2000;

// The generator: every note at delta 0, the last event cut short.
Bytes CrowdedTrack() {
  Bytes body;
  for (int i = 0; i < NotesPerTrack; ++i) body.insert(body.end(), {0x00, 0x90, 0x3C, 0x40});
  body.insert(body.end(), {0x00, 0x90});
  return Track(body);
}

// Events handled so far: the first delta is read at the start, then four
// bytes (event and the next delta) for each.
int EventsDone() {
  int done = 0;
  for (int i = 0; i < midiSong.trackCount; ++i) done += (midiSong.tracks[i].position - 1) / 4;
  return done;
}

class Songs : public MidiTest {};

TEST_F(Songs, OneTimerInterruptHandlesABoundedNumberOfEvents) {
  Boot();
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, TrackCount, 0, 96};
  Bytes track = CrowdedTrack();
  for (int t = 0; t < TrackCount; ++t) file.insert(file.end(), track.begin(), track.end());
  std::string name;
  ASSERT_TRUE(Load(file, name));
  ASSERT_EQ(midiSong.trackCount, TrackCount);
  StartPlayback();
  // 4000 events a second at the starting rate of 120 interrupts a second.
  const int bound = EventsPerInterrupt();
  EXPECT_EQ(bound, 4000 * pitDivisor / PitInputClock);
  EXPECT_EQ(bound, 33);
  Registers regs;
  TimerHandler(regs);
  EXPECT_EQ(EventsDone(), bound);
  int ticks = 1;
  int touched = 0;
  while (EventsDone() < TrackCount * NotesPerTrack && ticks < 10 * TrackCount * NotesPerTrack / bound) {
    int before = EventsDone();
    TimerHandler(regs);
    ++ticks;
    EXPECT_LE(EventsDone() - before, bound);
  }
  for (int i = 0; i < midiSong.trackCount; ++i) touched += midiSong.tracks[i].position > 1 ? 1 : 0;
  EXPECT_EQ(touched, TrackCount) << "every track got its turn";
  EXPECT_EQ(EventsDone(), TrackCount * NotesPerTrack) << "no event was lost";
  EXPECT_GE(ticks, TrackCount * NotesPerTrack / bound);
}

}  // namespace
