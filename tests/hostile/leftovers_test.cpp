// Files under temporary names that a run killed at once (SIGKILL) could not
// remove: the next run that writes the same file removes those of its own
// name pattern (NAME.PID.$$$, NAME.PID-N.$$$) whose process no longer runs,
// and nothing else. zulconv and fmbank end in order on a first signal, as
// zul33 does, and leave nothing half-made.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "hostile/hostile_fixture.h"

namespace {

// The PID of a process that has ended.
int DeadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string FmbankBin() { return std::string(ZUL_BINARY_DIR) + "/fmbank"; }

std::string ConverterFolder(const std::string& tag) {
  std::string dir = MakeTempDir(tag);
  WriteFileBytes(dir + "/zul30.cfg", ReadFileBytes(std::string(ZUL_BINARY_DIR) + "/data/zul30.cfg"));
  return dir;
}

TEST(Leftovers, TheNextRenderRemovesWhatAKilledOneLeft) {
  std::string dir = HostileFolder("killed", 8000);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFileBytes(dir + "/o.wav", old);
  {
    StartedProgram run(dir, {ZUL33_BIN, "--screen=none", "--in=in.wav", "--tail=3600", "--out=o.wav", "--out-dac=d.wav"});
    ASSERT_TRUE(WaitUntil([&] { return TemporaryNames(dir).size() == 2; }));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  }
  ASSERT_EQ(TemporaryNames(dir).size(), 2u) << "what a kill leaves";
  EXPECT_EQ(ReadFileBytes(dir + "/o.wav"), old);
  std::string output;
  ASSERT_EQ(RunZul33(dir, "--in=in.wav --out=o.wav --out-dac=d.wav", &output), 0) << output;
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
  EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
  EXPECT_TRUE(WavIsWhole(dir + "/d.wav"));
}

// Each writer of the system with a leftover planted beside its file: by a
// process that has ended (removed), by one that runs or in another form
// (kept).
TEST(Leftovers, AStartingRunRemovesOnlyStaleFilesOfItsOwnName) {
  const std::string dead = std::to_string(DeadPid());
  const std::string alive = std::to_string(::getpid());
  const struct {
    const char* what;
    const char* program;  // zul33 (arguments after --screen=none), zulconv, fmbank
    const char* args;
    std::string leftover;
    bool removed;
  } cases[] = {
      {"the line output", "zul33", "--in=in.wav --out=o.wav", "o.wav." + dead + ".$$$", true},
      {"a second file of the same run", "zul33", "--in=in.wav --out=o.wav", "o.wav." + dead + "-3.$$$", true},
      {"the DAC output", "zul33", "--in=in.wav --out-dac=d.wav", "d.wav." + dead + ".$$$", true},
      {"the screen dump", "zul33", "--in=in.wav --screen-dump=s.txt", "s.txt." + dead + ".$$$", true},
      {"the configuration a render saves", "zul33", "--in=in.wav", "zul33.cfg." + dead + ".$$$", true},
      {"the configuration, in the case DOS finds", "zul33", "--in=in.wav", "ZUL33.CFG." + dead + ".$$$", true},
      {"the configuration zulconv writes", "zulconv", "", "zul33.cfg." + dead + ".$$$", true},
      {"the bank fmbank writes", "fmbank", "", "OUT.DAT." + dead + ".$$$", true},
      {"a file of a process that runs", "zul33", "--in=in.wav --out=o.wav", "o.wav." + alive + ".$$$", false},
      {"another file's", "zul33", "--in=in.wav --out=o.wav", "other.wav." + dead + ".$$$", false},
      {"not a process number", "zul33", "--in=in.wav --out=o.wav", "o.wav.x" + dead + ".$$$", false},
      {"another ending", "zul33", "--in=in.wav --out=o.wav", "o.wav." + dead + ".tmp", false},
      {"a link under the name", "zul33", "--in=in.wav --out=o.wav", "link:o.wav." + dead + ".$$$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string program = c.program;
    std::string dir = program == "zulconv" ? ConverterFolder("leftover") : HostileFolder("leftover");
    std::string name = c.leftover;
    bool link = name.rfind("link:", 0) == 0;
    if (link) {
      name = name.substr(5);
      WriteFileBytes(dir + "/target", {'t'});
      ASSERT_EQ(::symlink("target", (dir + "/" + name).c_str()), 0);
    } else {
      WriteFileBytes(dir + "/" + name, {'h', 'a', 'l', 'f'});
    }
    std::string output;
    int status = program == "zul33"   ? RunZul33(dir, c.args, &output)
                 : program == "zulconv" ? RunCommand("cd '" + dir + "' && '" + ZULCONV_BIN + "' 2>&1", &output)
                                        : RunCommand("cd '" + dir + "' && '" + FmbankBin() + "' '" + ZUL_SOURCE_DIR +
                                                         "/data/fm_bank.txt' OUT.DAT 2>&1",
                                                     &output);
    EXPECT_EQ(status, 0) << output;
    struct stat st;
    EXPECT_EQ(::lstat((dir + "/" + name).c_str(), &st) != 0, c.removed);
    if (link) {
      EXPECT_EQ(ReadFileBytes(dir + "/target"), std::vector<uint8_t>{'t'});
    }
  }
}

// The writers without a console, each with its folder, its command and the
// file it writes whole.
struct Writer {
  const char* name;
  std::vector<std::string> argv;
  const char* file;
  size_t size;
};

std::vector<Writer> Writers() {
  return {{"zulconv", {ZULCONV_BIN}, "zul33.cfg", 12204},
          {"fmbank", {FmbankBin(), std::string(ZUL_SOURCE_DIR) + "/data/fm_bank.txt", "FM.DAT"}, "FM.DAT", 1408}};
}

// A signal at any moment of their work: a first one lets it finish (status
// 0, the new file whole); one before the program took over ends it before
// it wrote anything. Never a file under a temporary name, never a short one.
TEST(Leftovers, ASignaledWriterEndsInOrder) {
  const std::vector<uint8_t> old(100, 'o');
  for (const Writer& w : Writers()) {
    // How long a whole run takes here (a sanitized build on a loaded
    // machine is many times slower than a release build on a quiet one).
    std::chrono::microseconds whole;
    {
      std::string dir = ConverterFolder("writer-signal");
      WriteFileBytes(dir + "/" + w.file, old);
      auto start = std::chrono::steady_clock::now();
      StartedProgram run(dir, w.argv);
      ASSERT_EQ(run.Wait(), 0) << w.name;
      whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }
    int finished = 0;
    for (int i = 0; i < 60; ++i) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(i));
      std::string dir = ConverterFolder("writer-signal");
      WriteFileBytes(dir + "/" + w.file, old);
      StartedProgram run(dir, w.argv);
      // From the start of the process to past its end.
      std::this_thread::sleep_for(whole * i / 50);
      run.Signal(i % 3 == 0 ? SIGINT : i % 3 == 1 ? SIGTERM : SIGHUP);
      int status = run.Wait();
      std::vector<uint8_t> now = ReadFileBytes(dir + "/" + w.file);
      EXPECT_TRUE(status == 0 || status > 128) << status;
      if (status == 0) {
        ++finished;
        EXPECT_EQ(now.size(), w.size);
      } else {
        EXPECT_EQ(now, old) << "ended before it wrote";
      }
      EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
    }
    EXPECT_GT(finished, 0) << w.name;
  }
}

// A second signal ends them at once: whatever they were writing goes.
TEST(Leftovers, ASecondSignalEndsAWriterAtOnceAndKeepsTheOldFile) {
  const std::vector<uint8_t> old(100, 'o');
  for (const Writer& w : Writers()) {
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(i));
      std::string dir = ConverterFolder("writer-twice");
      WriteFileBytes(dir + "/" + w.file, old);
      StartedProgram run(dir, w.argv);
      std::this_thread::sleep_for(std::chrono::microseconds(2000 * i));
      run.Signal(SIGTERM);
      run.Signal(SIGTERM);
      int status = run.Wait();
      std::vector<uint8_t> now = ReadFileBytes(dir + "/" + w.file);
      EXPECT_TRUE(now == old || now.size() == w.size) << status;
      EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
    }
  }
}

}  // namespace
