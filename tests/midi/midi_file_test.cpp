// Loading Standard MIDI Files: the name or status text left behind, the
// tracks read, and no heap block left over after a refusal or an unload.
#include <sys/stat.h>

#include <algorithm>

#include "midi_fixture.h"
#include "platform/dos/runtime.h"

namespace {

// Note 60 starts at once with velocity 64 and is released 0x60 = 96 ticks later, one quarter note
// at division 96. The end-of-track event closes the 12 bytes.
const Bytes OneNote = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};

class MidiFile : public MidiTest {
 protected:
  void SetUp() override { Boot(); }
};

TEST_F(MidiFile, GoodFileKeepsItsBareNameAndEveryTrack) {
  std::string name;
  ASSERT_TRUE(Load(Song(1, 2, 96, {Track(OneNote), Track({0x00, 0xFF, 0x2F, 0x00})}), name));
  EXPECT_EQ(name, "SONG.MID");
  EXPECT_EQ(midiSong.trackCount, 2);
  EXPECT_EQ(midiSong.division, 96);
  // The length covers the events only, without the chunk's 8-byte header.
  ASSERT_EQ(midiSong.tracks[0].length, OneNote.size());
  EXPECT_TRUE(std::equal(OneNote.begin(), OneNote.end(), midiSong.tracks[0].data));
  EXPECT_EQ(midiSong.tracks[1].length, 4);
  // TearDown unloads once more, so UnloadMidi must also be harmless when no song is loaded.
  UnloadMidi();
  EXPECT_EQ(RtBlocksInUse(), 0u);
}

// Read permission must be enough to load a song. An open that also asked for writing would be
// refused here, unless the tests run as root.
TEST_F(MidiFile, ReadOnlySongLoads) {
  WriteFileBytes(dir_ + "/SONG.MID", Song(0, 1, 96, {Track(OneNote)}));
  ::chmod((dir_ + "/SONG.MID").c_str(), 0444);
  std::string name = "C:" + dir_ + "\\SONG.MID";
  std::replace(name.begin(), name.end(), '/', '\\');
  EXPECT_TRUE(LoadMidi(name));
  EXPECT_EQ(name, "SONG.MID");
  UnloadMidi();
}

TEST_F(MidiFile, DirectoryIsCutAtBackslashesOnly) {
  WriteFileBytes(dir_ + "/SONG.MID", Song(0, 1, 96, {Track(OneNote)}));
  std::string dosDir = "C:" + dir_;
  std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
  std::string name = dosDir + "\\SONG.MID";
  EXPECT_TRUE(LoadMidi(name));
  EXPECT_EQ(name, "SONG.MID");
  UnloadMidi();
  WriteFileBytes(dir_ + "/SONG.MID", {'M', 'T', 'h', 'x'});
  // LoadMidi overwrites the name it is given, so the full path has to be built again before each
  // call.
  name = dosDir + "\\SONG.MID";
  EXPECT_FALSE(LoadMidi(name));
  EXPECT_EQ(name, "SONG.MID corrupted");
  name = "A:NOSUCH.MID";  // a drive prefix without a backslash stays
  EXPECT_FALSE(LoadMidi(name));
  EXPECT_EQ(name, "MIDI file not found");
}

struct Refused {
  const char* what;
  Bytes file;
  const char* text;  // left in the name
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.what; }

class MidiRefusals : public MidiTest, public testing::WithParamInterface<Refused> {};

TEST_P(MidiRefusals, LeaveTheirTextAndNoBlock) {
  Boot();
  std::string name;
  EXPECT_FALSE(Load(GetParam().file, name));
  EXPECT_EQ(name, GetParam().text);
  // A refusal can come after some tracks are already in memory, as in SecondTrackBad, and those
  // blocks must be given back too.
  EXPECT_EQ(RtBlocksInUse(), 0u);
}

Bytes WithHeaderLength(uint8_t length) {
  Bytes song = Song(1, 1, 96, {Track(OneNote)});
  // Byte 7 is the low byte of the big-endian header length at offsets 4 to 7. Only the stated
  // length changes; the header still has 6 bytes.
  song[7] = length;
  return song;
}

// Drops the last cut bytes, and cut must not exceed the song's size. With 3, OneNote loses its
// end-of-track event while its chunk header still promises 12 bytes.
Bytes Truncated(const Bytes& song, size_t cut) {
  return Bytes(song.begin(), song.begin() + std::ptrdiff_t(song.size() - cut));
}

// OtherChunkFirst shows that a chunk other than a track is refused and not skipped. MissingTrack
// has a header that promises two tracks over a file with one.
INSTANTIATE_TEST_SUITE_P(
    Corrupt, MidiRefusals,
    testing::Values(
        Refused{"BadMagic", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96}, "SONG.MID corrupted"},
        Refused{"HeaderLength7", WithHeaderLength(7), "SONG.MID corrupted"},
        Refused{"Format2", Song(2, 1, 96, {Track(OneNote)}), "SONG.MID corrupted"},
        Refused{"OtherChunkFirst", Song(1, 1, 96, {Bytes{'X', 'F', 'I', 'H', 0, 0, 0, 0}, Track(OneNote)}),
                "SONG.MID corrupted"},
        Refused{"Track65535", Song(1, 1, 96, {Track(Bytes(65535, 0))}), "SONG.MID corrupted"},
        Refused{"SecondTrackBad", Song(1, 2, 96, {Track(OneNote), Bytes{'M', 'T', 'r', 'x', 0, 0, 0, 0}}),
                "SONG.MID corrupted"},
        // Files that end early: the missing bytes are not taken as data.
        Refused{"ShortHeader", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "SONG.MID corrupted"},
        Refused{"ShortChunkBody", Truncated(Song(1, 1, 96, {Track(OneNote)}), 3), "SONG.MID corrupted"},
        Refused{"MissingTrack", Song(1, 2, 96, {Track(OneNote)}), "SONG.MID corrupted"},
        Refused{"EmptyFile", {}, "SONG.MID corrupted"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.what; });

TEST_F(MidiFile, EmptyAndMissingNames) {
  std::string name;
  // An empty name gets a text of its own, different from that of a file that cannot be found.
  EXPECT_FALSE(LoadMidi(name));
  EXPECT_EQ(name, "No MIDI file");
  name = "NOSUCH.MID";
  EXPECT_FALSE(LoadMidi(name));
  EXPECT_EQ(name, "MIDI file not found");
}

struct Counted {
  const char* what;
  uint16_t format, count;
  int chunks;         // track chunks in the file
  uint8_t expected;   // tracks read
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Counted& c, std::ostream* os) { *os << c.what; }

class MidiTrackCounts : public MidiTest, public testing::WithParamInterface<Counted> {};

TEST_P(MidiTrackCounts, ReadAsManyTracksAsTheRulesSay) {
  Boot();
  const Counted& c = GetParam();
  // Song takes its chunks as an initializer list, whose length is fixed when compiled, so a
  // varying number of them is appended to a bare header.
  Bytes file = Song(c.format, c.count, 96, {});
  for (int i = 0; i < c.chunks; ++i) {
    Bytes t = Track({0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), t.begin(), t.end());
  }
  std::string name;
  ASSERT_TRUE(Load(file, name)) << name;
  EXPECT_EQ(midiSong.trackCount, c.expected);
  for (int i = 0; i < c.expected; ++i) EXPECT_EQ(midiSong.tracks[i].length, 4) << "track " << i + 1;
  UnloadMidi();
  EXPECT_EQ(RtBlocksInUse(), 0u);
}

// 300 is 0x12C and its low byte 0x2C is 44, the number of tracks read; the file holds no more, so
// a 45th read would fail as in MissingTrack. Format 0 reads one track whatever the header says,
// and a count of zero is a valid, empty song.
INSTANTIATE_TEST_SUITE_P(
    Counts, MidiTrackCounts,
    testing::Values(Counted{"Format0ReadsOne", 0, 3, 3, 1}, Counted{"Count300Reads44", 1, 300, 44, 44},
                    Counted{"CountZeroLoadsEmpty", 1, 0, 0, 0},
                    // The song holds 64 tracks; those after them are left unread.
                    Counted{"Count100ReadsTheFirst64", 1, 100, 100, 64}),
    [](const testing::TestParamInfo<Counted>& info) { return info.param.what; });

// One byte shorter than the refused Track65535, so the two together fix the limit at 65534.
TEST_F(MidiFile, LongestTrackLoads) {
  std::string name;
  ASSERT_TRUE(Load(Song(1, 1, 96, {Track(Bytes(65534, 0))}), name));
  EXPECT_EQ(midiSong.tracks[0].length, 65534);
}

TEST_F(MidiFile, FileAsLargeAsTheFreeHeapIsRefused) {
  Bytes file = Song(1, 1, 96, {Track(OneNote)});
  MachineOptions options;
  // The file is 14 + 8 + 12 = 34 bytes. A heap of 34 must be refused and one of 35 accepted, so
  // the free memory has to be larger than the file, not just equal to it.
  options.memory = uint32_t(file.size());
  // This replaces the machine SetUp booted, but the test stays in the same folder, where Load
  // writes the song.
  BootTestMachine(options);
  ResetDriver();
  std::string name;
  EXPECT_FALSE(Load(file, name));
  EXPECT_EQ(name, "Not enough memory to load MIDI file");
  options.memory = uint32_t(file.size() + 1);
  BootTestMachine(options);
  EXPECT_TRUE(Load(file, name));
}

}  // namespace
