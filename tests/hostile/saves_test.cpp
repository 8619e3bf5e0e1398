// Saves of zul33.cfg (zulconv writes the same way): each goes through a new
// file of its own, created exclusively, so that neither a second instance
// nor a link or folder left under a temporary name can spoil it; a link is
// saved through, the mode kept; a folder that takes no new file is written
// in place.
#include <sys/stat.h>
#include <unistd.h>

#include "audio/preset_model.h"
#include "config/config_file.h"
#include "hostile/hostile_fixture.h"
#include "support/config_machine.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/dos/runtime.h"
#include "textview/text_store.h"

namespace {

// The configuration machine with a zul33.cfg of known bytes in its folder.
class Saves : public ConfigMachine {
 protected:
  Saves() : ConfigMachine("saves") {}
  void SetUp() override {
    WriteFileBytes(Cfg(), Old());
    ConfigMachine::SetUp();
  }
  void TearDown() override {
    ConfigMachine::TearDown();
    ::system(("chattr -i '" + dir + "' 2>/dev/null").c_str());
  }
  std::string Cfg() const { return dir + "/zul33.cfg"; }
  static std::vector<uint8_t> Old() { return std::vector<uint8_t>(ConfigFileSize, 0x5A); }
  static std::vector<uint8_t> Saved() {
    static uint8_t bytes[ConfigFileSize];
    PackConfig(bytes);
    return std::vector<uint8_t>(bytes, bytes + ConfigFileSize);
  }
  // The run-time error of a save, 0 when it succeeded.
  static int Save() {
    try {
      SaveConfig();
    } catch (const MachineExit& exit) {
      return exit.status;
    }
    return 0;
  }
};

// What the old fixed name "zul33.$$$" let in: a link under it was followed
// and its target overwritten; a folder or read-only file under it stopped
// every save.
TEST_F(Saves, NothingLeftUnderATemporaryNameSpoilsASave) {
  const char* leftovers[] = {"link", "folder", "read-only file"};
  for (const char* what : leftovers) {
    SCOPED_TRACE(what);
    std::string temp = dir + "/zul33.$$$";
    WriteFileBytes(dir + "/target", {'t'});
    if (what[0] == 'l') {
      ASSERT_EQ(::symlink("target", temp.c_str()), 0);
    }
    if (what[0] == 'f') {
      ASSERT_EQ(::mkdir(temp.c_str(), 0755), 0);
    }
    if (what[0] == 'r') {
      WriteFileBytes(temp, {'r'});
      ::chmod(temp.c_str(), 0444);
    }
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(ReadFileBytes(Cfg()), Saved());
    EXPECT_EQ(ReadFileBytes(dir + "/target"), std::vector<uint8_t>{'t'});
    struct stat st;
    ASSERT_EQ(::lstat(Cfg().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ::system(("rm -rf '" + temp + "'").c_str());
  }
}

// Two saves under way at once (two instances in one folder) each have a
// file of their own; both complete and the last one stays.
TEST_F(Saves, TwoSavesUnderWayAtOnceBothComplete) {
  uint16_t first, second, done;
  ASSERT_EQ(DosCreateReplacement("zul33.cfg", first), 0);
  ASSERT_EQ(DosCreateReplacement("zul33.cfg", second), 0);
  std::vector<uint8_t> a(ConfigFileSize, 1), b(ConfigFileSize, 2);
  ASSERT_EQ(DosWrite(first, a.data(), 4096, done), 0);
  ASSERT_EQ(DosWrite(second, b.data(), 4096, done), 0);
  EXPECT_EQ(DosCloseReplacement(first), 0);
  EXPECT_EQ(DosCloseReplacement(second), 0);
  EXPECT_EQ(ReadFileBytes(Cfg()), std::vector<uint8_t>(4096, 2));
  EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"zul33.cfg"});
}

TEST_F(Saves, ASaveGoesThroughALinkAndKeepsTheMode) {
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(::rename(Cfg().c_str(), (dir + "/real/zul33.cfg").c_str()), 0);
  ASSERT_EQ(::symlink("real/zul33.cfg", Cfg().c_str()), 0);
  ASSERT_EQ(::chmod((dir + "/real/zul33.cfg").c_str(), 0600), 0);
  EXPECT_EQ(Save(), 0);
  struct stat st;
  ASSERT_EQ(::lstat(Cfg().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
  EXPECT_EQ(ReadFileBytes(dir + "/real/zul33.cfg"), Saved());
  ASSERT_EQ(::stat(Cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderNames(dir + "/real"), std::vector<std::string>{"zul33.cfg"});
}

// An immutable folder takes no new file (as a folder without write access
// does): a configuration of the right size is written in place, one of any
// other size is refused with error 5 and left alone.
TEST_F(Saves, AFolderThatTakesNoNewFileIsWrittenInPlace) {
  if (std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
  EXPECT_EQ(Save(), 0);
  EXPECT_EQ(ReadFileBytes(Cfg()), Saved());
  ::system(("chattr -i '" + dir + "'").c_str());
  std::vector<uint8_t> shorter(100, 1);
  WriteFileBytes(Cfg(), shorter);
  ASSERT_EQ(std::system(("chattr +i '" + dir + "'").c_str()), 0);
  EXPECT_EQ(Save(), 5);
  EXPECT_EQ(ReadFileBytes(Cfg()), shorter);
}

// zulconv's output goes the same way: a link under the old temporary name
// is left alone and the new zul33.cfg is whole.
TEST(SavesOfTheConverter, ALinkUnderTheOldTemporaryNameIsLeftAlone) {
  std::string dir = MakeTempDir("zulconv");
  std::string source = std::string(ZUL_BINARY_DIR) + "/data/zul30.cfg";
  if (FileBytes(source) < 0) GTEST_SKIP() << "no zul30.cfg built";
  WriteFileBytes(dir + "/zul30.cfg", ReadFileBytes(source));
  WriteFileBytes(dir + "/target", {'t'});
  ASSERT_EQ(::symlink("target", (dir + "/zul33.$$$").c_str()), 0);
  std::string output;
  EXPECT_EQ(RunCommand("cd '" + dir + "' && '" + ZULCONV_BIN + "' 2>&1", &output), 0) << output;
  EXPECT_EQ(FileBytes(dir + "/zul33.cfg"), ConfigFileSize) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/target"), std::vector<uint8_t>{'t'});
}

// The fault seen first: instances started in pairs in one folder each save
// without error.
TEST(SavesOfTwoInstances, PairsInOneFolderAllSave) {
  std::string dir = HostileFolder("pairs");
  std::string zul = std::string("'") + ZUL33_BIN + "' --screen=none --in=in.wav";
  std::string output;
  std::string loop = "cd '" + dir + "' && for i in 1 2 3 4 5 6 7 8; do " + zul + " >a.log 2>&1 & " + zul +
                     " >b.log 2>&1; wait; cat a.log b.log; done";
  RunCommand(loop, &output);
  EXPECT_EQ(output.find("Runtime error"), std::string::npos) << output;
  EXPECT_EQ(FileBytes(dir + "/zul33.cfg"), ConfigFileSize);
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
}

}  // namespace
