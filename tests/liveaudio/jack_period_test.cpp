// --period on a private JACK server: without it the server's period stands
// and the report says so; with it zul33 asks the server for a new period,
// which every client then runs at, and the report says that; a period
// over 256 frames is warned of with the option that lowers it.
#include <gtest/gtest.h>

#include "liveaudio/jack_fixture.h"
#include "support/test_machine.h"

namespace {

struct JackPeriodCase {
  const char* name;
  uint32_t serverPeriod;
  const char* args;
  uint32_t period;       // what zul33 and the other clients run at
  const char* report;    // in the start-up report
  bool warned;
};

void PrintTo(const JackPeriodCase& c, std::ostream* os) { *os << c.name; }

class JackPeriod : public testing::TestWithParam<JackPeriodCase> {};

TEST_P(JackPeriod, TheReportSaysWhoSetThePeriod) {
  const JackPeriodCase& c = GetParam();
  JackServer server(c.serverPeriod);
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  std::string dir = MakeRunFolder("jackperiod");
  Zul33Run run(server.name(), dir, "2.0 tap Esc\n", std::string("--audio=jack ") + c.args);
  TestClient other(server.name(), "other", nullptr, 0);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(WaitFor(20, [&] { return other.PortExists("zul33:out_left"); })) << "zul33 never joined the server";
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_NE(output.find(c.report), std::string::npos) << output;
  EXPECT_NE(output.find("48000 Hz, period " + std::to_string(c.period) + ","), std::string::npos) << output;
  EXPECT_EQ(output.find("Audio: warning: period " + std::to_string(c.period) +
                        " frames") != std::string::npos, c.warned) << output;
  if (c.warned) {
    EXPECT_NE(output.find("--period=128 lowers it (for every client of the server)"), std::string::npos) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, JackPeriod,
    testing::Values(JackPeriodCase{"ServersOwn", 256, "", 256, "Audio: jack (JACK server, its own period), client zul33", false},
                    JackPeriodCase{"Asked", 512, "--period=128", 128, "jack (JACK server, period set by --period for all its clients)", false},
                    JackPeriodCase{"LongOwn", 1024, "", 1024, "jack (JACK server, its own period)", true}),
    [](const testing::TestParamInfo<JackPeriodCase>& info) { return std::string(info.param.name); });

}  // namespace
