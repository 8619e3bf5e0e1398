// Ending a run from the keyboard: Esc tapped once, and Ctrl+Alt+Del, both
// end in order (configuration saved, farewell printed, status 0) long before
// the input would have ended.
#include <gtest/gtest.h>

#include <ostream>
#include <cstring>

#include "support/test_machine.h"

namespace {

// Runs the zul33 binary on a silent input with a script of timed keystrokes, and judges each run
// by what it leaves behind: exit status, printed text, output length and configuration file. The
// parameterised cases press keys that must end the run early. The closing test presses similar
// keys that must not, and expects the whole input to be rendered.
struct EndCase {
  const char* name;
  const char* script;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class KeysEndTheRun : public testing::TestWithParam<EndCase> {};

TEST_P(KeysEndTheRun, InOrderWithStatusZero) {
  std::string dir = MakeRunFolder(GetParam().name);
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000 * 10, 128));  // ten seconds
  // The range stops at strlen, so the key file holds the script's text without its terminating
  // zero.
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(GetParam().script, GetParam().script + strlen(GetParam().script)));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN +
                              "' --screen=none --in in.wav --out out.wav --keys=keys.txt 2>&1",
                          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << out;
  size_t samples = WavData(dir + "/out.wav").size();
  EXPECT_GT(samples, 0u);
  // The size is in bytes and a stereo 16-bit frame takes four, so the bound of 40000 allows 10000
  // frames, 1.25 seconds at 8000 Hz. The keys act at 0.5 to 0.7 seconds, which leaves little room
  // for a late ending.
  EXPECT_LT(samples, 8000u * 10 / 2) << "ended by the key, not by the end of the input";
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), UnityConfig());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysEndTheRun,
    testing::Values(EndCase{"esc", "0.5 tap Esc\n"},
                    EndCase{"cad", "0.5 down Ctrl\n0.6 down Alt\n0.7 down Del\n0.8 up Del\n0.9 up Alt\n1.0 up Ctrl\n"},
                    EndCase{"cadgrey", "0.5 down RCtrl\n0.6 down RAlt\n0.7 tap Del\n"}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(KeysEndTheRun, CtrlBreakCtrlCAndPauseDoNot) {
  std::string dir = MakeRunFolder("nobreak");
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000 * 2, 128));
  // Ctrl is held from 0.3 to 0.6, so ScrollLock and C are tapped under it. Pause and Del come
  // after its release, so Del arrives with neither Ctrl nor Alt down.
  std::string script =
      "0.3 down Ctrl\n0.4 tap ScrollLock\n0.5 tap C\n0.6 up Ctrl\n0.8 tap Pause\n1.0 tap Del\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN +
                              "' --screen=none --in in.wav --out out.wav --keys=keys.txt 2>&1",
                          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(WavData(dir + "/out.wav").size(), 8000u * 2 * 4) << "ran to the end of its input";  // 16-bit stereo frames
}

}  // namespace
