// Standard output and error that go nowhere: a reader that stopped reading,
// a stream closed before the start, a full device. Only the words written
// to them are lost: a render writes the same files as with a terminal, a
// live run still saves its configuration, both end with status 0.
#include <sys/stat.h>

#include "hostile/hostile_fixture.h"

namespace {

// Runs `zul33 ARGS` in `dir` with `streams` applied to it (a pipe or
// redirections); its exit status comes back through a file.
int RunWithStreams(const std::string& dir, const std::string& args, const std::string& streams) {
  std::string command = "cd '" + dir + "' && rm -f status && { '" + ZUL33_BIN + "' --screen=none " + args +
                        "; echo $? >status; } " + streams;
  RunCommand(command);
  std::vector<uint8_t> status = ReadFileBytes(dir + "/status");
  return status.empty() ? -1 : std::stoi(std::string(status.begin(), status.end()));
}

TEST(ClosedStreams, ARenderWritesTheSameFilesWhateverItsStandardStreams) {
  const std::string args = "--in=in.wav --out=o.wav --out-dac=d.wav --screen-dump=s.txt --tail=0.5";
  std::string reference = HostileFolder("streams-reference", 40000);
  ASSERT_EQ(RunWithStreams(reference, args, ">/dev/null 2>&1"), 0);
  const char* files[] = {"o.wav", "d.wav", "s.txt", "zul33.cfg"};
  const struct {
    const char* what;
    const char* streams;
  } cases[] = {
      {"a reader that stops after one byte", "2>&1 | head -c1 >/dev/null"},
      {"a reader that reads nothing", "2>/dev/null | true"},
      {"standard output closed", ">&- 2>/dev/null"},
      {"standard output and error closed", ">&- 2>&-"},
      {"standard output on a full device", ">/dev/full 2>/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = HostileFolder("streams", 40000);
    EXPECT_EQ(RunWithStreams(dir, args, c.streams), 0);
    for (const char* file : files) EXPECT_EQ(ReadFileBytes(dir + "/" + file), ReadFileBytes(reference + "/" + file)) << file;
    EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
  }
}

TEST(ClosedStreams, ALiveRunWhoseReaderWentAwayStillSaves) {
  std::string dir = HostileFolder("streams-live");
  std::string keys = "2.0 down 1\n2.3 up 1\n3.0 tap Esc\n";  // a switch key changes what is saved
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(keys.begin(), keys.end()));
  struct stat before;
  ASSERT_EQ(::stat((dir + "/zul33.cfg").c_str(), &before), 0);
  EXPECT_EQ(RunWithStreams(dir, "--audio=null --keys=keys.txt", "2>&1 | head -c1 >/dev/null"), 0);
  struct stat after;
  ASSERT_EQ(::stat((dir + "/zul33.cfg").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a save puts a new file in place";
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
}

}  // namespace
