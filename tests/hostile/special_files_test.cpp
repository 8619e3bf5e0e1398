// Special files: what the machine and the tools read must be a regular file
// of a bounded size, and no output may be a pipe or a device. Each case runs
// under `timeout`, so a read without end fails the test instead of hanging it.
#include <sys/stat.h>

#include "hostile/hostile_fixture.h"

namespace {

struct Special {
  const char* what;
  const char* command;  // run in the folder, which holds in.wav and a FIFO "fifo"
  const char* message;
};

TEST(SpecialFiles, AreRefusedAtOnce) {
  const std::string zul = std::string("'") + ZUL33_BIN + "' --screen=none ";
  const std::string fmbank = std::string("'") + ZUL_BINARY_DIR + "/fmbank' ";
  const std::vector<Special> cases = {
      {"endless key script", "--in=in.wav --keys=/dev/zero", "key script: /dev/zero is not a regular file"},
      {"random key script", "--in=in.wav --keys=/dev/urandom", "/dev/urandom is not a regular file"},
      {"key script from a pipe", "--in=in.wav --keys=fifo", "fifo is not a regular file"},
      {"input from a pipe", "--in=fifo", "fifo is not a regular file"},
      {"screen dump into a pipe", "--in=in.wav --screen-dump=fifo", "--screen-dump: fifo is not a regular file"},
      {"output into a device", "--in=in.wav --out=/dev/null", "--out: /dev/null is not a regular file"},
      {"output into a folder", "--in=in.wav --out-dac=.", "--out-dac: . is a folder"},
  };
  for (const Special& c : cases) {
    std::string dir = HostileFolder("special");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    std::string output;
    int status = RunCommand("cd '" + dir + "' && timeout 60 " + zul + c.command + " 2>&1", &output);
    EXPECT_NE(status, 0) << c.what;
    EXPECT_NE(status, 124) << c.what << ": timed out";
    EXPECT_NE(output.find(c.message), std::string::npos) << c.what << ": " << output;
  }
  for (const char* form : {"--op2 /dev/zero", "--ibk /dev/zero", "--sbi - 1=/dev/zero", "/dev/zero"}) {
    std::string dir = MakeTempDir("fmbank");
    std::string output;
    int status = RunCommand("cd '" + dir + "' && timeout 60 " + fmbank + form + " out.dat 2>&1", &output);
    EXPECT_EQ(status, 1) << form << ": " << output;
    EXPECT_NE(output.find("/dev/zero is not a regular file"), std::string::npos) << form << ": " << output;
    EXPECT_EQ(FileBytes(dir + "/out.dat"), -1) << form;
  }
}

}  // namespace
