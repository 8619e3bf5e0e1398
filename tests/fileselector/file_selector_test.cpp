// The file selector in virtual time on fixture folders: what it lists, how
// the bar moves at every edge and across pages, what choosing a drive, a
// directory or a file does, and where it leaves the current directory.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "console/file_selector.h"
#include "platform/bios/bios.h"
#include "platform/machine/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"
#include "platform/devices/kbc8042.h"
#include "platform/bios/keynames.h"
#include "platform/bios/memory.h"
#include "support/test_machine.h"

namespace {

constexpr uint64_t Millisecond = 1000000;

// Schedules key taps a millisecond apart; "+X" is X with Shift held.
void ScheduleKeys(const std::vector<std::string>& names) {
  // The keys are queued ahead and arrive as virtual time passes, the first one a millisecond from
  // now.
  uint64_t at = MachineNanos();
  for (const std::string& name : names) {
    // The length test lets a lone "+" still be looked up as a key name of its own.
    bool shift = name.size() > 1 && name[0] == '+';
    KeyCode key, shiftKey;
    if (!LookupKeyName(shift ? name.substr(1) : name, key)) throw std::runtime_error("no key " + name);
    LookupKeyName("Shift", shiftKey);
    // The order is Shift down, key down, key up, Shift up, so Shift is held around the whole tap.
    std::vector<uint8_t> bytes;
    if (shift) bytes = MakeBytes(shiftKey);
    for (uint8_t b : MakeBytes(key)) bytes.push_back(b);
    for (uint8_t b : BreakBytes(key)) bytes.push_back(b);
    if (shift)
      for (uint8_t b : BreakBytes(shiftKey)) bytes.push_back(b);
    at += Millisecond;
    // The bytes are captured by copy, because the vector is gone by the time the event fires.
    ScheduleEvent(at, [bytes] {
      for (uint8_t b : bytes) KbcSendByte(b);
    });
  }
}

std::vector<std::string> Repeat(const std::string& key, int n) { return std::vector<std::string>(size_t(n), key); }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Text memory holds 80 cells of two bytes per row, the character first and its attribute after it.
// Column 5 of row 7 is at 160 * 7 + 10 = 1130, with its attribute at 1131. Coordinates count from
// 0.
uint8_t Char(int col, int row) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * col)); }
uint8_t Attr(int col, int row) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * col + 1)); }

// F001.TXT, F002.TXT, ...: byte order is number order.
std::string NumberedName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%03d.TXT", i);
  return name;
}

// DOS returns the directory of the current drive (0) without drive letter or leading backslash, so
// both are added here. A root, which comes back empty, becomes "D:\".
std::string CurrentDir() {
  std::string dir;
  DosGetCurrentDir(0, dir);
  return std::string(1, char('A' + DosGetDrive())) + ":\\" + dir;
}

// Tests fill root with files, call Boot, and then drive the selector through Pick. The check in
// TearDown applies to each of them, so a stray memory access fails a test whose own expectations
// all hold.
class FileSelector : public testing::Test {
 protected:
  void SetUp() override { root = MakeTempDir("fsel"); }
  void TearDown() override { EXPECT_EQ(StrayAccessCount(), 0u); }
  void Boot(std::vector<std::pair<char, std::string>> extra = {}) {
    MachineOptions options;
    options.in = "offline";
    options.mounts = {{'D', root}};
    options.mounts.insert(options.mounts.end(), extra.begin(), extra.end());
    BootTestMachine(options);
    // Browsing begins in the current directory, while cancelling returns to startDir. Both are set
    // to the root of D so that each test starts from the same state.
    DosSetDrive(3);
    ASSERT_EQ(DosChangeDir("D:\\"), 0);
    startDir = "D:\\";
  }
  // n files F001.TXT ... in `folder` (relative to the fixture root).
  void MakeFiles(const std::string& folder, int n) {
    ::mkdir((root + "/" + folder).c_str(), 0755);
    for (int i = 1; i <= n; ++i) WriteFileBytes(root + "/" + folder + "/" + NumberedName(i), {'x'});
  }
  // PickFile returns when a file is chosen or the dialog is cancelled, so the keys must end with
  // one that does either.
  std::string Pick(const std::vector<std::string>& keys) {
    ScheduleKeys(keys);
    return PickFile();
  }
  std::string root;
};

TEST_F(FileSelector, ListsDrivesDirectoriesAndFilesAsTheSearchGivesThem) {
  WriteFileBytes(root + "/Long Song Name.mid", {'m'});
  WriteFileBytes(root + "/.hidden.txt", {'h'});
  WriteFileBytes(root + "/ro.txt", {'r'});
  ::chmod((root + "/ro.txt").c_str(), 0444);
  ::mkdir((root + "/Albums").c_str(), 0755);
  ::mkdir((root + "/.cache").c_str(), 0755);
  Boot({{'A', root + "/Albums"}});
  EXPECT_EQ(Pick({"Esc"}), "");
  // Entries count from 1, hence the offset of one at both ends of the copied range.
  std::vector<std::string> entries(fileList.entries + 1, fileList.entries + 1 + fileList.count);
  EXPECT_EQ(entries, (std::vector<std::string>{"[A:..]", "[C:..]", "[D:..]", "<ALBUMS>", "HIDDEN~1.TXT", "LONGSO~1.MID",
                                               "RO.TXT"}))
      << "the first directory of a root is listed; hidden directories are not, hidden files are";
  EXPECT_EQ(fileList.driveCount, 3);
  EXPECT_EQ(fileList.dirCount, 1);

  // The frame and the first page on the screen.
  EXPECT_EQ(Char(5, 7), 0xC9);
  // The frame uses the PC character set's double lines: 0xC9, 0xBB, 0xC8 and 0xBC are the corners,
  // 0xCD the horizontal and 0xBA the vertical edge.
  EXPECT_EQ(Char(73, 7), 0xBB);
  EXPECT_EQ(Char(5, 23), 0xC8);
  EXPECT_EQ(Char(73, 23), 0xBC);
  EXPECT_EQ(Char(40, 7), 0xCD);
  EXPECT_EQ(Char(5, 15), 0xBA);
  EXPECT_EQ(Char(73, 15), 0xBA);
  EXPECT_EQ(Char(40, 15), ' ');
  // Slots lie five to a row, 13 columns apart from column 7, so the sixth entry starts the second
  // row.
  const std::pair<int, int> slots[] = {{7, 8}, {20, 8}, {33, 8}, {46, 8}, {59, 8}, {7, 9}, {20, 9}};
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string shown;
    for (size_t k = 0; k < entries[i].size(); ++k) shown += char(Char(slots[i].first + int(k), slots[i].second));
    EXPECT_EQ(shown, entries[i]);
  }
  // The bar covers the full slot width of 13, including the blanks after a shorter name.
  for (int x = 7; x < 20; ++x) EXPECT_EQ(Attr(x, 8), 10) << "the bar on slot 0";
  EXPECT_EQ(Attr(20, 8), 7);
  EXPECT_EQ(Attr(5, 7), 7);
}

struct MoveCase {
  const char* what;
  int entries;  // in the list: 2 drives, then files
  std::vector<std::string> keys;
  // Both are positions in the whole list, counted from 1. A page holds 5 columns of 15 rows, so
  // pages start at 1, 76, 151 and 226.
  int selected, pageStart;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class BarMoves : public FileSelector, public testing::WithParamInterface<MoveCase> {};

TEST_P(BarMoves, FollowTheEdgeRules) {
  const MoveCase& c = GetParam();
  // C: and D: take the first two places, and a root has no <..> entry, so the files fill the rest.
  MakeFiles("", c.entries - 2);
  Boot();
  std::vector<std::string> keys = c.keys;
  keys.push_back("Esc");
  EXPECT_EQ(Pick(keys), "");
  int listed = std::min(c.entries, MaxFileEntries);
  ASSERT_EQ(fileList.count, listed);
  // File numbers trail the list position by the two drives: a list of 75 ends with F073.TXT. With
  // 300 entries wanted, the list stops at 254 and ends with F252.TXT.
  EXPECT_EQ(fileList.entries[listed], NumberedName(listed - 2));
  // selected and pageStart are the selector's own variables and keep their last values after
  // PickFile returns, so the final Esc does not disturb them.
  EXPECT_EQ(selected, c.selected);
  EXPECT_EQ(pageStart, c.pageStart);
  // The bar stands on the selected slot and the cursor there too (1-based
  // coordinates taken as the BIOS's 0-based ones).
  int slot = c.selected - c.pageStart, x = 7 + 13 * (slot % 5), y = 8 + slot / 5;
  // Entry 71 on the first page is slot 70, giving x = 7 and y = 22. Checking x and x + 12 covers
  // both ends of the bar.
  EXPECT_EQ(Attr(x, y), 10);
  EXPECT_EQ(Attr(x + 12, y), 10);
  EXPECT_EQ(PeekB(BiosDataSegment, bda::CursorPos), x - 1);
  EXPECT_EQ(PeekB(BiosDataSegment, bda::CursorPos + 1), y - 1);
}

// From entry 1, fourteen steps of five lead to entry 71, the leftmost slot of a full page's bottom
// row.
const auto down14 = Repeat("Down", 14);
// Down adds 5 and Right adds 1, unless the target is past the end. With 73 entries, 13 Downs and 3
// Rights reach 69, and another Down would need 74, so the bar stays. With 76, the bar goes from 71
// to 72, and Down then opens the page at 76. In the 254 case it runs 71, 76, 146, 151, 221, 226.
INSTANTIATE_TEST_SUITE_P(
    Pages, BarMoves,
    testing::Values(
        MoveCase{"up on the top row", 75, {"Up"}, 1, 1}, MoveCase{"left on entry 1", 75, {"Left"}, 1, 1},
        MoveCase{"right from a row's end wraps", 75, Repeat("Right", 5), 6, 1},
        MoveCase{"left from a row's start wraps back", 75, {"Down", "Left"}, 5, 1},
        MoveCase{"down on the bottom row of the only page", 75, Join({down14, {"Down"}}), 71, 1},
        MoveCase{"right on the last entry", 75, Join({down14, Repeat("Right", 5)}), 75, 1},
        MoveCase{"down below the end of a short column", 73, Join({Repeat("Down", 13), Repeat("Right", 3), {"Down"}}),
                 69, 1},
        MoveCase{"down on the bottom row turns the page", 76, Join({down14, {"Right", "Down"}}), 76, 76},
        MoveCase{"right on the page's last slot turns the page", 76, Join({down14, Repeat("Right", 5)}), 76, 76},
        MoveCase{"right on the bottom row stays on the page", 76, Join({down14, {"Right"}}), 72, 1},
        MoveCase{"up on page 2 goes back to slot 0", 76, Join({down14, {"Down", "Up"}}), 1, 1},
        MoveCase{"left on page 2 goes back to slot 0", 76, Join({down14, {"Down", "Left"}}), 1, 1},
        MoveCase{"no page 3", 150, Join({down14, {"Down"}, down14, {"Down"}}), 146, 76},
        MoveCase{"right on entry 150", 150, Join({down14, {"Down"}, down14, Repeat("Right", 5)}), 150, 76},
        MoveCase{"left inside page 2", 150, Join({down14, {"Down", "Right", "Right", "Left"}}), 77, 76},
        MoveCase{"typed letters act as arrows", 75, {"+P", "+P", "+M", "+H", "+K", "+K"}, 5, 1},
        MoveCase{"other keys do nothing", 75, {"Down", "X", "Space", "F11", "+Q", "Tab"}, 6, 1},
        MoveCase{"the list stops at 254", 300, Join({down14, {"Down"}, down14, {"Down"}, down14, {"Down"}}), 226,
                 226}),
    [](const testing::TestParamInfo<MoveCase>& info) {
      // Test names may hold only letters and digits here, so blanks and punctuation are dropped;
      // the descriptions must still differ without them.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

TEST_F(FileSelector, ChoosingKeysAndCancellingKeys) {
  MakeFiles("SUB", 5);
  Boot();
  // A function key's extended code equals the code of an ordinary character: F10 is 68, which is
  // also D, F9 is 67 or C, and F1 is 59, the semicolon. This is why typed characters appear beside
  // function keys with the same results.
  struct Case {
    const char* key;
    std::string result;
  } cases[] = {{"Enter", "D:\\SUB\\F002.TXT"}, {"+A", "D:\\SUB\\F002.TXT"}, {"F5", "D:\\SUB\\F002.TXT"},
               {"Semicolon", "D:\\SUB\\F002.TXT"}, {"F9", "D:\\SUB\\F002.TXT"}, {"Esc", ""},
               {"F10", ""}, {"+D", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(DosChangeDir("D:\\SUB"), 0);
    // Entries: [C:..] [D:..] <..> F001 F002
    EXPECT_EQ(Pick({"Right", "Right", "Right", "Right", c.key}), c.result);
    EXPECT_EQ(CurrentDir(), c.result.empty() ? "D:\\" : "D:\\SUB") << "a choice makes the file's folder current";
  }
}

TEST_F(FileSelector, ParentEntryAndDirectories) {
  // SUB has to be made before SUB/DEEP, because mkdir creates one level at a time.
  MakeFiles("SUB", 1);
  MakeFiles("SUB/DEEP", 1);
  WriteFileBytes(root + "/ROOT.TXT", {'r'});
  Boot();
  // Into <SUB> (entry 3), into <DEEP> (entry 4 after <..>), up again with
  // <..> (entry 3), which lists SUB with the bar on entry 1 again.
  EXPECT_EQ(Pick({"Right", "Right", "Enter", "Right", "Right", "Right", "Enter", "Right", "Right", "Enter", "Right",
                  "Right", "Right", "Right", "Enter"}),
            "D:\\SUB\\F001.TXT");
  EXPECT_EQ(CurrentDir(), "D:\\SUB");
  // startDir now differs both from SUB, where this dialog opens, and from the root, where Esc is
  // pressed. Only a return to startDir itself can give the expected result.
  startDir = "D:\\SUB\\DEEP";
  EXPECT_EQ(Pick({"Right", "Right", "Enter", "Down", "Esc"}), "") << "Esc from the root";
  EXPECT_EQ(CurrentDir(), "D:\\SUB\\DEEP") << "Esc goes back to startDir";
}

TEST_F(FileSelector, DriveEntriesAndTheRoot) {
  std::string floppy = MakeTempDir("fsel-a");
  WriteFileBytes(floppy + "/DISK.TXT", {'d'});
  Boot({{'A', floppy}});
  // [A:..] is entry 1; on A: the file is entry 4 ([A:..] [C:..] [D:..] DISK.TXT).
  EXPECT_EQ(Pick({"Enter", "Right", "Right", "Right", "Enter"}), "A:\\DISK.TXT");
  EXPECT_EQ(CurrentDir(), "A:\\") << "a file in a root makes that root current";
  uint16_t h = 0;
  EXPECT_EQ(DosOpen(Pick({"Right", "Right", "Right", "Enter"}), dosmode::Read, h), 0) << "the path opens";
  DosClose(h);
}

TEST_F(FileSelector, LongNamesComeBackAsTheirAliasAndOpen) {
  ::mkdir((root + "/My Songs").c_str(), 0755);
  WriteFileBytes(root + "/My Songs/first song.txt", {'1'});
  Boot();
  // <MYSONG~1> is entry 3 after the two drives. Inside it <..> takes that place, so the file is
  // entry 4.
  std::string path = Pick({"Right", "Right", "Enter", "Right", "Right", "Right", "Enter"});
  EXPECT_EQ(path, "D:\\MYSONG~1\\FIRSTS~1.TXT");
  uint16_t h = 0, done = 0;
  ASSERT_EQ(DosOpen(path, dosmode::Read, h), 0);
  char c = 0;
  DosRead(h, &c, 1, done);
  DosClose(h);
  EXPECT_EQ(c, '1');
}

TEST_F(FileSelector, UnreadableDriveListsOnlyTheDrives) {
  std::string gone = MakeTempDir("fsel-gone");
  MakeFiles("", 3);
  Boot({{'E', gone}});
  ::rmdir(gone.c_str());
  // [C:..] [D:..] [E:..]: choosing E: lists the drives alone; then back to D:.
  EXPECT_EQ(Pick({"Right", "Right", "Enter", "Down", "Esc"}), "");
  // Choosing E: replaced the list, so the three files of D: are no longer counted.
  EXPECT_EQ(fileList.count, 3);
  EXPECT_EQ(fileList.driveCount, 3);
  EXPECT_EQ(CurrentDir(), "D:\\");
}

TEST_F(FileSelector, EmptyListWaitsForACancellingKey) {
  Boot();
  // PickFile would list at least the drives, so the counts are cleared by hand and BrowseList is
  // called directly.
  fileList.count = fileList.driveCount = fileList.dirCount = 0;
  ScheduleKeys({"Enter", "F1", "+A", "Down", "Esc"});
  EXPECT_EQ(BrowseList(5, 7, 73, 23, 7, 10), "");
  // 27 is the code of Esc, so the four keys before it were read and ignored.
  EXPECT_EQ(lastKey, 27);
}

TEST_F(FileSelector, OddFrameSettingsStayOnTheScreen) {
  MakeFiles("", 40);
  Boot();
  FileDialogParams params{70, 75, 20, 20, 7, 10, "*.*", 0x37, 1};
  // More moves than the list has room for push the bar against the edges of this one-row page.
  ScheduleKeys(Join({Repeat("Down", 10), Repeat("Right", 30), {"Esc"}}));
  EXPECT_EQ(RunFileDialog(params), "");
  // The frame was widened to 16 columns and given one row of slots.
  EXPECT_EQ(Char(70, 20), 0xC9);
  // A row has 80 columns, so column 86 of row 20 is the same cell as column 6 of row 21.
  EXPECT_EQ(Char(86 - 80, 21), 0xBB) << "column 86 wraps into the next row";
}

// The program file is NAME.EXE in the folder the run started in, where the
// user's files are, wherever the binary itself was built.
TEST_F(FileSelector, StartDirIsTheProgramsFolderWhichIsWhereTheRunStarted) {
  Boot();
  InitFileSelector();
  std::string program = DosProgramPath();
  ASSERT_FALSE(program.empty());
  // Boot had set startDir to D:\, so a match here shows that InitFileSelector replaced it. Cutting
  // at the last backslash leaves the folder without a trailing one.
  EXPECT_EQ(startDir, program.substr(0, program.rfind('\\')));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(program, DosNameOfHostPath(std::string(cwd) + "/TEST.EXE"));
}

}  // namespace
