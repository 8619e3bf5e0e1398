// DOS directory services on host folders: what a search returns (names,
// attributes, the "." and ".." entries), short aliases that open the real
// file, wildcards, the drive queries, and the errors of each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/dos/dos.h"
#include "platform/dos/dos_find.h"
#include "platform/machine/interrupts.h"
#include "support/test_machine.h"

namespace {

// Collects a whole search keyed by name, so listing order and repeated names are lost; Order keeps
// both. The error handed back is the one from DosFindFirst, copied before the loop reuses err.
// After a successful start it is Ok, although the loop itself ends on an error code.
std::map<std::string, uint8_t> Search(const std::string& pattern, uint16_t attributes, uint16_t* error = nullptr) {
  std::map<std::string, uint8_t> found;
  DosSearchRec rec;
  uint16_t err = DosFindFirst(pattern, attributes, rec);
  if (error) *error = err;
  for (; err == doserr::Ok; err = DosFindNext(rec)) found[rec.name] = rec.attr;
  return found;
}

std::vector<std::string> Order(const std::string& pattern, uint16_t attributes) {
  std::vector<std::string> names;
  DosSearchRec rec;
  for (uint16_t err = DosFindFirst(pattern, attributes, rec); err == doserr::Ok; err = DosFindNext(rec))
    names.push_back(rec.name);
  return names;
}

// Reads once into 64 bytes, so fixture texts must stay shorter than that to compare whole. The
// failure text equals no fixture's content, so a failed open shows up as a mismatch in the
// caller's check.
std::string ReadAll(const std::string& name) {
  uint16_t h = 0, done = 0;
  if (DosOpen(name, dosmode::Read, h) != doserr::Ok) return "<cannot open>";
  char buffer[64];
  DosRead(h, buffer, sizeof buffer, done);
  DosClose(h);
  return std::string(buffer, done);
}

class DosFolders : public testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("dosfind");
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    WriteFileBytes(dir + "/song.mid", text("song"));
    WriteFileBytes(dir + "/.profile", text("hidden"));
    WriteFileBytes(dir + "/locked.txt", text("locked"));
    ::chmod((dir + "/locked.txt").c_str(), 0444);
    // Both names begin with the six characters LONGNA, so they compete for one stem and must be
    // told apart by ~1 and ~2.
    WriteFileBytes(dir + "/longname1.txt", text("first"));
    WriteFileBytes(dir + "/longname2.txt", text("second"));
    // These two names differ only in case, which needs a case-sensitive host folder. The
    // upper-case one is already a valid DOS name and keeps it, while the other must take the alias
    // A~1.TXT.
    WriteFileBytes(dir + "/a.txt", text("lower"));
    WriteFileBytes(dir + "/A.TXT", text("upper"));
    // The space and the inner dot cannot stay in a DOS name: the stem becomes MYSONG, and only the
    // part after the last dot serves as the extension.
    WriteFileBytes(dir + "/my song.v2.mid", text("spaced"));
    ::mkdir((dir + "/music").c_str(), 0755);
    ::mkdir((dir + "/.cache").c_str(), 0755);
    ::mkdir((dir + "/Long Directory").c_str(), 0755);
    WriteFileBytes(dir + "/Long Directory/inside.txt", text("inside"));
    ::mkfifo((dir + "/pipe").c_str(), 0644);
    MachineOptions options;
    options.in = "offline";
    // Drive A is the music folder inside D, so one host folder is reachable through two drives.
    options.mounts = {{'D', dir}, {'A', dir + "/music"}};
    BootTestMachine(options);
  }
  std::string dir;
};

TEST_F(DosFolders, SearchShowsHostEntriesAsDosWouldSeeThem) {
  // Dot-files are hidden and, having no DOS name, get an alias.
  auto all = Search("D:\\*.*", 0x37);
  // Attributes are sums of DOS bits: 0x01 read-only, 0x02 hidden, 0x10 directory, 0x20 archive. A
  // hidden file is thus 0x22, a read-only file 0x21 and a hidden directory 0x12. The search mask
  // 0x37 also includes the system bit 0x04.
  std::map<std::string, uint8_t> expected = {
      {"SONG.MID", 0x20},     {"PROFIL~1", 0x22},     {"LOCKED.TXT", 0x21}, {"LONGNA~1.TXT", 0x20},
      {"LONGNA~2.TXT", 0x20}, {"A.TXT", 0x20},        {"A~1.TXT", 0x20},    {"MYSONG~1.MID", 0x20},
      {"MUSIC", 0x10},        {"CACHE~1", 0x12},       {"LONGDI~1", 0x10},
  };
  EXPECT_EQ(all, expected) << "a root has no . and .., and the pipe is not listed";

  // Hidden, system and directory entries need their bit; the others always match.
  auto plain = Search("D:\\*.*", 0);
  EXPECT_EQ(plain.count("PROFIL~1") + plain.count("MUSIC") + plain.count("CACHE~1"), 0u);
  EXPECT_EQ(plain.count("LOCKED.TXT"), 1u);
  auto dirs = Search("D:\\*.*", 0x10);
  EXPECT_EQ(dirs.count("MUSIC"), 1u);
  EXPECT_EQ(dirs.count("CACHE~1"), 0u) << "a hidden directory needs the hidden bit too";
  EXPECT_EQ(dirs.count("SONG.MID"), 1u);
}

TEST_F(DosFolders, SubdirectoryListsDotEntriesFirst) {
  // The dot entries are directories themselves, so without bit 0x10 the list would hold INSIDE.TXT
  // alone.
  auto names = Order("D:\\LONGDI~1\\*.*", 0x10);
  ASSERT_EQ(names, (std::vector<std::string>{".", "..", "INSIDE.TXT"}));
  auto entries = Search("D:\\LONGDI~1\\*.*", 0x10);
  EXPECT_EQ(entries["."], 0x10);
  EXPECT_EQ(entries[".."], 0x10);
}

TEST_F(DosFolders, AliasesAreStableAndOpenTheRealFile) {
  EXPECT_EQ(Order("D:\\*.*", 0x37), Order("D:\\*.*", 0x37)) << "the same aliases in every listing";
  EXPECT_EQ(ReadAll("D:\\LONGNA~1.TXT"), "first");
  EXPECT_EQ(ReadAll("D:\\longna~2.txt"), "second");
  EXPECT_EQ(ReadAll("D:\\A~1.TXT"), "lower");
  EXPECT_EQ(ReadAll("D:\\A.TXT"), "upper");
  EXPECT_EQ(ReadAll("D:\\MYSONG~1.MID"), "spaced");
  EXPECT_EQ(ReadAll("D:\\LONGDI~1\\INSIDE.TXT"), "inside");
  std::string full;
  // Each part of the path is converted separately: the long directory becomes its alias, while
  // inside.txt fits 8.3 and is merely put in capitals.
  ASSERT_EQ(DosTrueName("D:\\Long Directory\\inside.txt", full), 0);
  EXPECT_EQ(full, "D:\\LONGDI~1\\INSIDE.TXT");
  ASSERT_EQ(DosChangeDir("D:\\LONGDI~1"), 0);
  // Drives count from 0 here, so 3 is D. Changing a directory on D does not select D, and the bare
  // name below resolves only when both are set.
  DosSetDrive(3);
  ASSERT_EQ(DosTrueName("inside.txt", full), 0);
  EXPECT_EQ(full, "D:\\LONGDI~1\\INSIDE.TXT");
}

TEST_F(DosFolders, TenOrMoreNamesOfOneStemKeepEightCharacters) {
  ::mkdir((dir + "/many").c_str(), 0755);
  // Adding 100 gives every number three digits, so byte order equals number order and file i gets
  // alias number i. Its single byte holds i, which lets the open below prove which file an alias
  // reaches.
  for (int i = 1; i <= 12; ++i) WriteFileBytes(dir + "/many/report-" + std::to_string(100 + i) + ".text", {uint8_t(i)});
  std::vector<std::string> expected;  // no . and ..: directories need their bit
  // The stem shrinks as the number grows: REPORT~9 and REPOR~10 both have eight characters. The
  // extension is cut from text to TEX.
  for (int i = 1; i <= 12; ++i) expected.push_back((i < 10 ? "REPORT~" : "REPOR~") + std::to_string(i) + ".TEX");
  EXPECT_EQ(Order("D:\\MANY\\*.*", 0), expected);
  uint16_t h = 0, done = 0;
  uint8_t b = 0;
  ASSERT_EQ(DosOpen("D:\\MANY\\REPOR~11.TEX", dosmode::Read, h), 0);
  DosRead(h, &b, 1, done);
  DosClose(h);
  EXPECT_EQ(b, 11);
}

TEST_F(DosFolders, ReadOnlyFilesAndPipesDoNotOpenForWriting) {
  uint16_t h = 0;
  EXPECT_EQ(DosOpen("D:\\LOCKED.TXT", dosmode::ReadWrite, h), doserr::AccessDenied);
  EXPECT_EQ(DosCreate("D:\\LOCKED.TXT", h), doserr::AccessDenied);
  // Creating an existing DOS file would empty it, so the refused create must also leave the
  // contents alone.
  EXPECT_EQ(ReadAll("D:\\LOCKED.TXT"), "locked");
  EXPECT_EQ(DosOpen("D:\\PIPE", dosmode::Read, h), doserr::AccessDenied) << "a read could block forever";
}

TEST_F(DosFolders, NewFilesOfTheMachineAreFoundAtOnce) {
  uint16_t h = 0;
  // Searching before the file exists matters: a listing remembered from this call would make the
  // search after the create miss the new file.
  ASSERT_EQ(Search("D:\\*.NEW", 0).size(), 0u);
  ASSERT_EQ(DosCreate("D:\\longer name.new", h), 0);
  DosClose(h);
  EXPECT_EQ(Search("D:\\*.NEW", 0).count("LONGER~1.NEW"), 1u);
  EXPECT_EQ(DosDelete("D:\\LONGER~1.NEW"), 0);
}

TEST_F(DosFolders, SearchErrors) {
  struct Case {
    const char* pattern;
    uint16_t error;
  } cases[] = {
      {"D:\\NOPE\\*.*", doserr::PathNotFound},
      {"D:\\SONG.MID\\*.*", doserr::PathNotFound},
      {"Q:\\*.*", doserr::InvalidDrive},
      {"D:\\*.XYZ", doserr::NoMoreFiles},
  };
  // An existing folder without a match gives NoMoreFiles, whereas a missing folder, or a file used
  // as one, gives PathNotFound.
  for (const Case& c : cases) {
    uint16_t error = 0;
    Search(c.pattern, 0x37, &error);
    EXPECT_EQ(error, c.error) << c.pattern;
  }
  DosSearchRec rec;
  ASSERT_EQ(DosFindFirst("D:\\SONG.MID", 0, rec), 0);
  EXPECT_EQ(DosFindNext(rec), doserr::NoMoreFiles);
  EXPECT_EQ(DosFindNext(rec), doserr::NoMoreFiles) << "an ended search stays ended";
}

TEST_F(DosFolders, DriveQueriesAnswerForTheMountedDrivesOnly) {
  for (uint8_t d = 1; d <= 26; ++d) {
    // These calls count drives from 1, unlike DosSetDrive: 1 is A, 3 is C and 4 is D. C is present
    // although the fixture does not mount it.
    bool present = d == 1 || d == 3 || d == 4;
    bool remote = true;
    // The start values are ones no correct answer leaves behind, so a call that fails to write its
    // result is noticed.
    uint8_t al = 0xEE;
    EXPECT_EQ(DosIoctlIsRemote(d, remote) == 0, present) << int(d);
    EXPECT_EQ(DosIoctlDriveMap(d, al) == 0, present) << int(d);
    EXPECT_EQ(al, present ? 0 : 15) << "a drive of its own answers 0; a missing one the error";
    if (present) {
      EXPECT_FALSE(remote);
    }
  }
  Registers r;
  r.ax = 0x1500;
  // BX goes in as 0 because this multiplex call returns the drive count there; a call nobody
  // answers therefore also reads as no drives.
  r.bx = 0;
  Intr(0x2F, r);
  EXPECT_EQ(r.bx, 0) << "no CD-ROM drives";
}

TEST(DosWildcards, MatchLikeDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "SONG.MID", true},  {"*.*", "README", true},     {"*.MID", "SONG.MID", true},
      {"*.MID", "SONG.TXT", false}, {"S?NG.*", "SONG.MID", true}, {"S?NG.*", "SING", true},
      {"*", "README", true},      {"*", "SONG.MID", false},    {"so*.m*", "SONG.MID", true},
      {"SONG", "SONGS", false},   {"?????????.???", "A.B", true}, {"*.*", "..", true},
  };
  // Patterns cover the whole name regardless of case. A lone * takes no extension, *.* also
  // accepts names without a dot, and surplus question marks match missing characters.
  for (const Case& c : cases) EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace

// A name keeps its alias for the whole run: a directory the program entered
// through its alias is still there after a sibling with the same stem appears.
TEST(DosAliasesStick, ASiblingWithTheSameStemChangesNoAliasGivenOut) {
  std::string dir = MakeTempDir("sticky");
  ASSERT_EQ(::system(("mkdir -p '" + dir + "/session-20' && touch '" + dir + "/session-20/take.wav'").c_str()), 0);
  MachineOptions o;
  o.mounts = {{'D', dir}};
  BootTestMachine(o);
  DosSetDrive(3);
  // This first use of the name gives session-20 the number ~1. Numbering afresh after the mkdir
  // below would hand ~1 to session-10.
  ASSERT_EQ(DosChangeDir("D:\\SESSIO~1"), 0);
  ASSERT_EQ(::system(("mkdir '" + dir + "/session-10'").c_str()), 0);  // sorts first, same stem
  uint16_t handle;
  // TAKE.WAV exists in session-20 alone, so the open fails if the alias has moved to the empty
  // sibling.
  ASSERT_EQ(DosOpen("TAKE.WAV", dosmode::Read, handle), 0) << "the current directory still leads to session-20";
  DosClose(handle);
  std::string full;
  ASSERT_EQ(DosTrueName("TAKE.WAV", full), 0);
  EXPECT_EQ(full, "D:\\SESSIO~1\\TAKE.WAV");
}
