// Signals: a first SIGTERM, SIGINT or SIGHUP ends a run in order, as Esc
// does (offline the outputs are closed with correct headers; live the
// configuration is saved); a second one, or SIGQUIT, ends it at once, the
// recordings readable up to there and the configuration as it was.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "hostile/hostile_fixture.h"
#include "platform/host/files/host_files.h"

namespace {

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An offline run with an hour of tail, signalled once it is writing.
std::string StartLongRender(const std::string& dir, std::unique_ptr<StartedProgram>& run) {
  run = std::make_unique<StartedProgram>(
      dir, std::vector<std::string>{ZUL33_BIN, "--screen=none", "--in=in.wav", "--tail=3600", "--out=o.wav",
                                    "--out-dac=d.wav"});
  auto writing = [&] {
    if (FileBytes(dir + "/o.wav") > 200000) return true;  // written in place, as it was once
    for (const std::string& n : TemporaryNames(dir))
      if (FileBytes(dir + "/" + n) > 200000) return true;
    return false;
  };
  return WaitUntil(writing) ? "" : "the render never got going";
}

TEST(Signals, AFirstSignalEndsAnOfflineRunInOrder) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::string dir = HostileFolder("signal");
    std::unique_ptr<StartedProgram> run;
    ASSERT_EQ(StartLongRender(dir, run), "");
    run->Signal(sig);
    EXPECT_EQ(run->Wait(), 0) << "ends as Esc does";
    EXPECT_NE(ReadFileBytes(dir + "/run.log").size(), 0u);
    EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
    EXPECT_TRUE(WavIsWhole(dir + "/d.wav"));
    EXPECT_GT(WavData(dir + "/d.wav").size(), 50000u);
    EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
  }
}

// SIGQUIT ends the run at once: the recordings are in place and readable up
// to where they got.
TEST(Signals, QuitEndsAtOnceWithReadableRecordings) {
  std::string dir = HostileFolder("quit");
  std::unique_ptr<StartedProgram> run;
  ASSERT_EQ(StartLongRender(dir, run), "");
  run->Signal(SIGQUIT);
  EXPECT_EQ(run->Wait(), 128 + SIGQUIT);
  EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
  EXPECT_TRUE(WavIsWhole(dir + "/d.wav"));
  EXPECT_GT(WavData(dir + "/o.wav").size(), 100000u);
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
}

// Live, without a screen: the first signal saves the configuration and says
// goodbye; with the file selector open (the first Esc only closes it) a
// second signal ends the run at once, before any save. The file is changed
// behind the program's back once it is loaded, so that a save shows.
TEST(Signals, ALiveRunEndsInOrderAndASecondSignalEndsItAtOnce) {
  for (int times : {1, 2}) {
    SCOPED_TRACE(times);
    std::string dir = HostileFolder("live");
    std::string keys = "0.1 down Alt\n0.12 down L\n0.2 up L\n0.22 up Alt\n";
    WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(keys.begin(), keys.end()));
    StartedProgram run(dir, {ZUL33_BIN, "--screen=none", "--audio=null", "--keys=keys.txt"});
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<uint8_t> log = ReadFileBytes(dir + "/run.log");
      return std::string(log.begin(), log.end()).find("Load CFG File") != std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // loaded just after the message
    std::vector<uint8_t> cfg = ReadFileBytes(dir + "/zul33.cfg");
    cfg.back() ^= 1;
    WriteFileBytes(dir + "/zul33.cfg", cfg);
    ino_t loaded = Inode(dir + "/zul33.cfg");  // a save puts a new file in its place
    // The selector is open (its keys come at the first key pass, and a
    // loaded machine may take a while to list the folder).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    run.Signal(SIGTERM);
    if (times == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      run.Signal(SIGTERM);
    }
    int status = run.Wait();
    std::vector<uint8_t> log = ReadFileBytes(dir + "/run.log");
    bool farewell = std::string(log.begin(), log.end()).find("Thanks... Byete...") != std::string::npos;
    if (times == 1) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(farewell);
      EXPECT_NE(Inode(dir + "/zul33.cfg"), loaded) << "saved";
    } else {
      EXPECT_EQ(status, 128 + SIGTERM);
      EXPECT_FALSE(farewell);
      EXPECT_EQ(Inode(dir + "/zul33.cfg"), loaded) << "not saved";
    }
    EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
  }
}

// What a signal handler does when it ends a run at once: a recording under
// way takes its place, its WAV sizes set from its length; a half-written
// configuration is dropped and the old one stays.
TEST(Signals, EndingAtOnceKeepsRecordingsAndDropsHalfWrittenFiles) {
  std::string dir = MakeTempDir("at-once");
  WriteFileBytes(dir + "/o.wav", {'o', 'l', 'd'});
  WriteFileBytes(dir + "/zul33.cfg", {'o', 'l', 'd'});
  FileReplacement recording, config;
  std::string error;
  ASSERT_TRUE(BeginReplacement(dir + "/o.wav", recording, error, true)) << error;
  ASSERT_TRUE(BeginReplacement(dir + "/zul33.cfg", config, error)) << error;
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  ASSERT_EQ(::write(recording.fd, wav.data(), wav.size()), ssize_t(wav.size()));
  WatchWavSizes(recording, recording.fd);
  std::vector<uint8_t> samples(1000, 0x80);
  ASSERT_EQ(::write(recording.fd, samples.data(), samples.size()), 1000);
  ASSERT_EQ(::write(config.fd, "half", 4), 4);
  EndReplacementsAtOnce();
  EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
  EXPECT_EQ(WavData(dir + "/o.wav"), samples);
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"o.wav", "zul33.cfg"}));
  ::close(recording.fd);
  ::close(config.fd);
}

}  // namespace
