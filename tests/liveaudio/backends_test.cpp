// Choosing a live back-end: what the console report says, the xrun line
// after the farewell, and the refusals when the asked-for one is not there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "support/test_machine.h"

namespace {

struct BackEndCase {
  const char* name;
  const char* args;
  int status;
  const char* line;  // expected in the output
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const BackEndCase& c, std::ostream* os) { *os << c.name; }

class LiveBackEnds : public testing::TestWithParam<BackEndCase> {};

TEST_P(LiveBackEnds, ReportWhatTheyGot) {
  const BackEndCase& c = GetParam();
  std::string dir = MakeRunFolder(c.name);
  std::string script = "0.5 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  // A server name nobody runs, so that JACK is surely absent, and a runtime
  // folder of its own, so that PipeWire is too.
  int status = RunCommand("cd '" + dir + "' && JACK_DEFAULT_SERVER=zul-nobody XDG_RUNTIME_DIR='" + dir +
                              "' PIPEWIRE_RUNTIME_DIR='" + dir + "' '" + ZUL33_BIN +
                              "' --screen=none --keys=keys.txt " + c.args + " 2>&1",
                          &out);
  EXPECT_EQ(status, c.status) << out;
  EXPECT_NE(out.find(c.line), std::string::npos) << out;
  if (c.status == 0) {
    EXPECT_NE(out.find("Thanks... Byete...\nAudio xruns: "), std::string::npos) << out;
    EXPECT_NE(out.find(" (server), late: "), std::string::npos) << out;
    EXPECT_NE(out.find(" periods, "), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveBackEnds,
    testing::Values(BackEndCase{"null", "--audio=null --rate=48000", 0, "Audio: null, 48000 Hz, period 256, same cycle, audio thread "},
                    BackEndCase{"nullperiod", "--audio=null --latency=period", 0, "Audio: null, 44100 Hz, period 256, one period later"},
                    BackEndCase{"badlatency", "--audio=null --latency=2", 1, "--latency: expects cycle or period"},
                    // ALSA's null plugin: a device without a clock, which the back-end paces itself
                    BackEndCase{"alsanull", "--audio=alsa:null --rate=32000", 0, "Audio: alsa, device null (streams not linked), 32000 Hz"},
                    BackEndCase{"nojack", "--audio=jack", 1, "no JACK server is running"},
                    BackEndCase{"noalsa", "--audio=alsa:zul-nodevice", 1, "ALSA device \"zul-nodevice\" does not open"},
                    BackEndCase{"nopipewire", "--audio=pipewire", 1, "zul33: no PipeWire daemon is running"},
                    BackEndCase{"shortperiod", "--audio=null --period=8", 1, "--period: expects a period from 16 to 4096 frames"},
                    BackEndCase{"longperiod", "--period=8192", 1, "--period: expects a period from 16 to 4096 frames"},
                    BackEndCase{"alsanoname", "--audio=alsa:", 1, "expects auto, jack, pipewire, alsa, alsa:DEVICE or null"}),
    [](const testing::TestParamInfo<BackEndCase>& info) { return std::string(info.param.name); });

// The file selector open for two seconds holds the sound by design: the
// closing lines count it as held, with its reason, and not as late periods.
TEST(LiveHolds, AnOpenFileSelectorIsHeldNotLate) {
  std::string dir = MakeRunFolder("holds");
  std::string script = "0.5 tap Alt+L\n2.5 tap Esc\n3.5 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --audio=null --screen=none --keys=keys.txt 2>&1", &out);
  ASSERT_EQ(status, 0) << out;
  size_t at = out.find("Audio held: ");
  ASSERT_NE(at, std::string::npos) << out;
  double seconds = std::atof(out.c_str() + at + 12);
  EXPECT_GT(seconds, 1.5) << out;
  EXPECT_LT(seconds, 2.5) << out;
  EXPECT_NE(out.find("(the last time: file selector)"), std::string::npos) << out;
  // A loop of a sanitized build may still fall behind now and then, but not
  // for the whole two seconds.
  size_t late = out.find("late: ");
  ASSERT_NE(late, std::string::npos) << out;
  EXPECT_LT(std::atoi(out.c_str() + late + 6), 50) << out;
}

}  // namespace
