// Fuzz tooling: a fuzz target keeps the folder it was started in, so that
// inputs named relative to it open after the first run and the fuzzer's own
// files land there.
#include "hostile/hostile_fixture.h"

namespace {

TEST(FuzzTargets, KeepTheFolderTheyStartIn) {
  const std::string fuzzDir = std::string(ZUL_BINARY_DIR) + "/fuzz/";
  for (const char* target : {"midi_fuzz", "config_fuzz", "text_fuzz", "file_dialog_fuzz"}) {
    if (FileBytes(fuzzDir + target) < 0) continue;
    std::string dir = MakeTempDir("fuzz-folder");
    WriteFileBytes(dir + "/first.bin", {0x4D, 0x54, 0x68, 0x64});
    WriteFileBytes(dir + "/second.bin", {0x01, 0x02, 0x03});
    std::string output;
    int status = RunCommand("cd '" + dir + "' && '" + fuzzDir + target + "' --runs=0 first.bin second.bin 2>&1", &output);
    EXPECT_EQ(status, 0) << target << ": " << output;
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"first.bin", "second.bin"})) << target;
  }
}

}  // namespace
