// Alt+L and Alt+M: the file selector chooses a file on a mounted folder, the
// loader takes it, its name goes to the screen; [ and ] drive the playback.
#include <string>
#include <vector>

#include "console/console_fixture.h"
#include "console/file_selector.h"
#include "midi/midi_player.h"
#include "midi/sequencer.h"
#include "platform/machine/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_vectors.h"
#include "platform/machine/interrupts.h"
#include "textview/text_store.h"

namespace {

constexpr uint64_t Millisecond = 1000000;

// One note held for about ten seconds, format 0, 96 ticks a quarter.
std::vector<uint8_t> LongNoteSong() {
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  const std::vector<uint8_t> track = {0x00, 0x90, 60, 100, 0x8F, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  const uint8_t header[8] = {'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
  song.insert(song.end(), header, header + 8);
  song.insert(song.end(), track.begin(), track.end());
  return song;
}

class FileKeys : public ConsoleTest {
 protected:
  std::string root;

  void SetUp() override {
    ConsoleTest::SetUp();
    RestoreKeyboard();
    root = MakeTempDir("file-keys");
    WriteFileBytes(root + "/NOTES.TXT", {'h', 'e', 'l', 'l', 'o', '\r', '\n', 'w', 'o', 'r', 'l', 'd', '\r', '\n'});
    WriteFileBytes(root + "/SONG.MID", LongNoteSong());
    WriteFileBytes(root + "/FM.DAT", std::vector<uint8_t>(1408, 0));
    MachineOptions options;
    options.in = "offline";
    options.mounts = {{'D', root}};
    BootTestMachine(options);
    DosSetDrive(3);
    ASSERT_EQ(DosChangeDir("D:\\"), 0);
    startDir = "D:\\";
    InitFm();  // the instrument bank, and the timer vector that playback gives back
    InstallKeyboard();
    viewMode = ViewText;
    textStore = TextStore{};
  }
  void TearDown() override {
    if (midiLoaded) UnloadMidi();
    if (textLoaded) FreeText();
    midiLoaded = textLoaded = 0;
    ConsoleTest::TearDown();
  }

  // Holds Alt and `key` for one pass; inside the dialog the two keys come
  // up, then the bar moves to `name` and Enter chooses it.
  void ChooseWith(const char* key, const std::string& name) {
    ListDirectory("*.*", 0x37);
    int index = 0;
    for (int i = 1; i <= fileList.count; ++i)
      if (fileList.entries[i] == name) index = i;
    ASSERT_GT(index, 0) << name << " is listed";
    std::vector<std::string> taps(size_t(index - 1), "Right");
    taps.push_back("Enter");
    uint64_t at = MachineNanos() + Millisecond;
    ScheduleEvent(at, [key] { ReleaseKey(key); ReleaseKey("Alt"); });
    for (const std::string& tap : taps) {
      at += Millisecond;
      ScheduleEvent(at, [tap] { PressKey(tap); ReleaseKey(tap); });
    }
    PressKey("Alt");
    PressKey(key);
    RunKeyCommands();
  }
};

TEST_F(FileKeys, AltLLoadsTheChosenTextAndShowsIt) {
  ChooseWith("L", "NOTES.TXT");
  EXPECT_EQ(textLoaded, 1);
  EXPECT_EQ(textFileName, "NOTES.TXT");
  EXPECT_EQ(RowText(6, 35, 43), "NOTES.TXT");
  EXPECT_EQ(RowText(7, 1, 5), "hello");
  EXPECT_EQ(RowText(8, 1, 5), "world");
  EXPECT_EQ(Char(23, 5), 0) << "the dialog's frame is gone";
  EXPECT_FALSE(KeyDown(kL)) << "the keyboard tables start clean after the dialog";
}

TEST_F(FileKeys, AltMLoadsAndPlaysAndTheBracketKeysRestartAndStop) {
  InterruptHandler biosTimer = DosGetVector(0x08);
  ChooseWith("M", "SONG.MID");
  EXPECT_EQ(midiLoaded, 1);
  EXPECT_EQ(midiFileName, "SONG.MID");
  EXPECT_EQ(RowText(24, 36, 43), "SONG.MID");
  EXPECT_NE(DosGetVector(0x08), biosTimer) << "playing";
  AdvanceClockTo(MachineNanos() + 500 * Millisecond);
  int32_t played = songTime;
  EXPECT_GT(played, 0);
  Pass({"LBracket"});
  EXPECT_LT(songTime, played) << "[ starts the song again";
  EXPECT_NE(DosGetVector(0x08), biosTimer);
  Pass({"LBracket", "RBracket"});
  EXPECT_NE(DosGetVector(0x08), biosTimer) << "] does nothing in a pass where [ acted";
  Pass({"RBracket"});
  EXPECT_EQ(DosGetVector(0x08), biosTimer) << "stopped";
}

}  // namespace
