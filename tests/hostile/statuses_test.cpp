// Exit statuses and words where the disk or the folder is against the run:
// a render onto a full disk says so and ends with status 1, every file as
// it was; a folder that cannot be written is named as such; a signal at the
// very end of an orderly exit changes nothing (status 0).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "hostile/hostile_fixture.h"

namespace {

// A small memory file system of its own (root may mount one; elsewhere the
// tests that need it are skipped), unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::string& tag, const char* size) : dir_(MakeTempDir(tag) + "/disk") {
    ::mkdir(dir_.c_str(), 0755);
    mounted_ = std::system(("mount -t tmpfs -o size=" + std::string(size) + " zul-test '" + dir_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + dir_ + "' 2>/dev/null || umount -l '" + dir_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  bool MakeReadOnly() const { return std::system(("mount -o remount,ro '" + dir_ + "' 2>/dev/null").c_str()) == 0; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The run folder's files (FM.DAT, zul33.cfg, in.wav) copied into `dir`.
void CopyRunFolder(const std::string& from, const std::string& dir) {
  for (const char* name : {"FM.DAT", "zul33.cfg", "in.wav"})
    WriteFileBytes(dir + "/" + name, ReadFileBytes(from + "/" + name));
}

TEST(Statuses, ARenderOntoAFullDiskEndsWithStatus1AndKeepsEveryFile) {
  SmallDisk disk("full-disk", "300k");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  std::string dir = disk.dir();
  CopyRunFolder(HostileFolder("full-source", 80000), dir);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFileBytes(dir + "/o.wav", old);
  std::vector<uint8_t> config = ReadFileBytes(dir + "/zul33.cfg");
  std::string output;
  EXPECT_EQ(RunZul33(dir, "--in=in.wav --out=o.wav --keys=none", &output), 1) << output;
  EXPECT_NE(output.find("cannot write all of o.wav"), std::string::npos) << output;
  EXPECT_NE(output.find("the render stopped: an output could not be written"), std::string::npos) << output;
  EXPECT_EQ(output.find("Runtime error"), std::string::npos) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/o.wav"), old);
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), config);
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
}

// A configuration that cannot be opened for writing stops the start: a
// missing one or one marked read-only is "Not Found" as always, one on a
// folder (a drive) that cannot be written says so.
TEST(Statuses, AConfigurationThatCannotBeWrittenIsNamedForWhatItIs) {
  const struct {
    const char* what;
    const char* message;
  } cases[] = {
      {"missing", "File ZUL33.CFG Not Found"},
      {"marked read-only", "File ZUL33.CFG Not Found"},
      {"on a read-only folder", "File ZUL33.CFG cannot be saved: its folder cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk("read-only", "1m");
    std::string what = c.what;
    std::string dir = HostileFolder("config-state");
    if (what == "missing") ::unlink((dir + "/zul33.cfg").c_str());
    if (what == "marked read-only") ::chmod((dir + "/zul33.cfg").c_str(), 0444);
    if (what == "on a read-only folder") {
      if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
      CopyRunFolder(dir, disk.dir());
      dir = disk.dir();
      ASSERT_TRUE(disk.MakeReadOnly());
    }
    for (const char* args : {"--in=in.wav", "--audio=null --keys=none"}) {
      SCOPED_TRACE(args);
      std::string output;
      EXPECT_EQ(RunZul33(dir, args, &output), 1) << output;
      EXPECT_NE(output.find(std::string(c.message) + "\n"), std::string::npos) << output;
    }
  }
}

// The farewell is on the screen and the files are saved: a SIGTERM now,
// at any moment until the process is gone, leaves the status at 0.
TEST(Statuses, ASignalAtTheVeryEndOfAnOrderlyExitChangesNothing) {
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    std::string dir = HostileFolder("late-signal", 800);
    StartedProgram run(dir, {ZUL33_BIN, "--screen=none", "--in=in.wav", "--out=o.wav"});
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<uint8_t> log = ReadFileBytes(dir + "/run.log");
      return std::string(log.begin(), log.end()).find("Thanks... Byete...") != std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::microseconds(1000 * (i % 10)));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
  }
}

}  // namespace
