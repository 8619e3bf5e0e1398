// The public conformance set of MIDI files (tests/fixtures/midi, MIT licence):
// every file loads or is refused with its status text, and every loaded song
// plays to the end of each track.
#include <dirent.h>

#include <algorithm>
#include <map>

#include "midi_fixture.h"

namespace {

const std::string FixtureDir = std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi";

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(FixtureDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".mid") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files that are refused, and the text each leaves.
const std::map<std::string, std::string> Refused = {
    {"test-2-tracks-type-2.mid", "FIXTURE.MID corrupted"},
    {"test-empty-file.mid", "FIXTURE.MID corrupted"},
    {"test-not-a-midi-file.mid", "FIXTURE.MID corrupted"},
    {"test-non-midi-track.mid", "FIXTURE.MID corrupted"},  // only track chunks follow the header
    {"test-corrupt-file-missing-byte.mid", "FIXTURE.MID corrupted"},  // ends inside its track
    // A track holds at most 65534 bytes.
    {"test-all-gs-sounds.mid", "FIXTURE.MID corrupted"},
    {"test-all-xg-sounds.mid", "FIXTURE.MID corrupted"},
};

class Conformance : public MidiTest {};

TEST_F(Conformance, EveryFileLoadsOrIsRefusedAndPlaysToItsEnd) {
  Boot();
  auto files = FixtureFiles();
  ASSERT_GE(files.size(), 60u);
  int played = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string name;
    bool loaded = Load(ReadFileBytes(FixtureDir + "/" + file), name, "FIXTURE.MID");
    auto refused = Refused.find(file);
    if (refused != Refused.end()) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(name, refused->second);
      continue;
    }
    EXPECT_TRUE(loaded) << name;
    if (!loaded) continue;
    StartPlayback();
    Registers regs;
    bool ended = false;
    for (int i = 0; i < 400000 && !ended; ++i) {
      TimerHandler(regs);
      ended = true;
      for (int t = 0; t < midiSong.trackCount; ++t) {
        const MidiTrack& track = midiSong.tracks[t];
        if (track.time < TrackFinished && track.position < track.length) ended = false;
      }
    }
    EXPECT_TRUE(ended);
    UnloadMidi();
    ++played;
  }
  EXPECT_GT(played, 50);
}

TEST_F(Conformance, ScaleSoundsItsEightNotesInOrder) {
  Boot();
  std::string name;
  ASSERT_TRUE(Load(ReadFileBytes(FixtureDir + "/test-c-major-scale.mid"), name));
  StartPlayback();
  Registers regs;
  std::vector<uint8_t> heard;
  FmVoice before[MaxVoices] = {};
  for (int i = 0; i < 20000; ++i) {
    TimerHandler(regs);
    for (int v = 0; v < MaxVoices; ++v) {
      const FmVoice& now = voices[v];
      bool started = !before[v].active || before[v].startTime != now.startTime || before[v].note != now.note;
      if (now.active && started) heard.push_back(now.note);
      before[v] = now;
    }
  }
  EXPECT_EQ(heard, (std::vector<uint8_t>{60, 62, 64, 65, 67, 69, 71, 72}));
}

}  // namespace
