// zul33 as a JACK client on a private dummy server: the round trip through
// a pass-through preset equals the server's own in the same cycle and is one
// period longer with --latency=period; a dialog that stops the main loop
// leaves the client connected with the output holding the DAC's last level;
// a server that goes away and comes back finds zul33 again.
#include <gtest/gtest.h>

#include <ostream>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "liveaudio/jack_fixture.h"
#include "support/test_machine.h"

namespace {

constexpr uint64_t ImpulseSpacing = 9600;  // 0.2 s
constexpr uint64_t SquareHalf = 2400;      // 10 Hz square wave

// The longest stretch of one repeated value: its length and the value.
size_t LongestHold(const std::vector<float>& rec, float& value) {
  size_t best = 0, run = 0;
  for (size_t i = 0; i < rec.size(); ++i) {
    run = (i > 0 && rec[i] == rec[i - 1]) ? run + 1 : 1;
    if (run > best) best = run, value = rec[i];
  }
  return best;
}

class JackLive : public testing::Test {
 protected:
  void SetUp() override {
    if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
    dir = MakeRunFolder("jack");
  }

  // Joins the source into zul33's left input and zul33's left output into the sink.
  void Wire(TestClient& source, TestClient& sink) {
    // Its ports take connections once the client is active.
    ASSERT_TRUE(WaitFor(20, [&] { return source.Connect(source.port("out"), "zul33:in_left"); }))
        << "zul33 never joined the server";
    ASSERT_TRUE(sink.Connect("zul33:out_left", sink.port("in")));
    ASSERT_TRUE(sink.Connect(source.port("out"), sink.port("ref")));
  }

  JackServer server;
  std::string dir;
};

// The round trip through zul33 at each period size and latency mode: every
// impulse that comes back is exactly `periods` periods behind the direct path.
struct RoundTripCase {
  uint32_t period;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << "period " << c.period; }

class JackRoundTrip : public testing::TestWithParam<RoundTripCase> {
 protected:
  void Measure(JackServer& server, const char* latency, uint32_t periods) {
    SCOPED_TRACE(latency);
    auto impulses = [](uint64_t t) { return t % ImpulseSpacing == 0 ? 0.5f : 0.0f; };
    TestClient source(server.name(), "source", impulses, 0);
    TestClient sink(server.name(), "sink", nullptr, 10 * ServerRate);
    ASSERT_TRUE(source.ok() && sink.ok());
    std::string dir = MakeRunFolder("roundtrip");
    Zul33Run run(server.name(), dir, "2.5 tap Esc\n", std::string("--audio=jack --latency=") + latency);
    ASSERT_TRUE(WaitFor(20, [&] { return source.Connect(source.port("out"), "zul33:in_left"); }));
    ASSERT_TRUE(sink.Connect("zul33:out_left", sink.port("in")));
    ASSERT_TRUE(sink.Connect(source.port("out"), sink.port("ref")));
    // What zul33 tells the server it adds, in both directions (the server
    // works the latencies out anew a moment after the connections).
    uint32_t added = periods * server.period();
    EXPECT_TRUE(WaitFor(2, [&] {
      return sink.Latency("zul33:out_left", true) == sink.Latency("zul33:in_left", true) + added &&
             sink.Latency("zul33:in_right", false) == sink.Latency("zul33:out_right", false) + added;
    })) << "capture " << sink.Latency("zul33:in_left", true) << " to " << sink.Latency("zul33:out_left", true)
        << ", playback " << sink.Latency("zul33:out_right", false) << " to " << sink.Latency("zul33:in_right", false);
    std::string output;
    EXPECT_EQ(run.Finish(output), 0) << output;
    std::string mode = periods == 0 ? ", same cycle" : ", one period later";
    EXPECT_NE(output.find("48000 Hz, period " + std::to_string(server.period()) + mode), std::string::npos) << output;
    std::vector<size_t> through = ImpulseDelays(sink.Recording(), sink.Recording(true), ImpulseSpacing);
    ASSERT_GE(through.size(), 3u) << "too few impulses came back through zul33";
    std::printf("period %u, --latency=%s: %zu impulses, delays from %zu to %zu frames beyond the server's own\n",
                server.period(), latency, through.size(), *std::min_element(through.begin(), through.end()),
                *std::max_element(through.begin(), through.end()));
    for (size_t delay : through) EXPECT_EQ(delay, periods * server.period());
  }
};

TEST_P(JackRoundTrip, SameCycleAddsNothingAndPeriodModeOnePeriod) {
  JackServer server(GetParam().period);
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  Measure(server, "cycle", 0);
  Measure(server, "period", 1);
}

INSTANTIATE_TEST_SUITE_P(Periods, JackRoundTrip, testing::Values(RoundTripCase{64}, RoundTripCase{128}, RoundTripCase{256}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return "P" + std::to_string(info.param.period);
                         });

// The main thread's switches (voluntary and not) as the kernel counts them.
uint64_t MainThreadSwitches(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::stoull(line.substr(line.find(':') + 1));
  }
  return total;
}

// With real-time rights the server's process callback answers each period
// itself, running the main loop there: the main thread sleeps through the
// periods instead of being woken for each (it was once a period and more),
// and the sound still comes back in the same cycle.
TEST(JackLoopOnProcessThread, TheMainThreadSleepsThroughThePeriods) {
  JackServer server(64);
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  auto impulses = [](uint64_t t) { return t % ImpulseSpacing == 0 ? 0.5f : 0.0f; };
  TestClient source(server.name(), "source", impulses, 0);
  TestClient sink(server.name(), "sink", nullptr, 10 * ServerRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  Zul33Run run(server.name(), MakeRunFolder("fiber"), "4.0 tap Esc\n");
  ASSERT_TRUE(WaitFor(20, [&] { return source.Connect(source.port("out"), "zul33:in_left"); }));
  ASSERT_TRUE(sink.Connect("zul33:out_left", sink.port("in")));
  ASSERT_TRUE(sink.Connect(source.port("out"), sink.port("ref")));
  long pid = run.Pid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the loop has started
  uint64_t before = MainThreadSwitches(pid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  uint64_t switches = MainThreadSwitches(pid) - before;
  double periods = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * ServerRate / 64;
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  if (output.find("main loop real-time priority") == std::string::npos) GTEST_SKIP() << "no real-time rights";
  std::printf("main thread: %llu switches in %.0f periods\n", static_cast<unsigned long long>(switches), periods);
  EXPECT_LT(double(switches), 0.5 * periods);
  std::vector<size_t> through = ImpulseDelays(sink.Recording(), sink.Recording(true), ImpulseSpacing);
  ASSERT_GE(through.size(), 3u) << "too few impulses came back through zul33";
  for (size_t delay : through) EXPECT_EQ(delay, 0u);
}

TEST_F(JackLive, ADspRateOtherThanTheServersIsResampled) {
  auto impulses = [](uint64_t t) { return t % ImpulseSpacing < 8 ? 0.5f : 0.0f; };  // 8 frames: survives 32 kHz
  TestClient source(server.name(), "source", impulses, 0);
  TestClient sink(server.name(), "sink", nullptr, 20 * ServerRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  Zul33Run run(server.name(), dir, "4.0 tap Esc\n", "--audio=jack --rate=32000");
  Wire(source, sink);
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_NE(output.find("48000 Hz, period 256, DSP at 32000 Hz (resampled)"), std::string::npos) << output;
  std::vector<size_t> through = ImpulseDelays(sink.Recording(), sink.Recording(true), ImpulseSpacing);
  ASSERT_GE(through.size(), 3u) << "too few impulses came back through zul33";
  size_t longest = *std::max_element(through.begin(), through.end());
  std::printf("resampled round trip through zul33: at most %zu frames beyond the server's own\n", longest);
  EXPECT_LT(longest, ServerPeriod) << "the resamplers add far less than a period";
}

TEST_F(JackLive, FileSelectorStallsTheLoopButNotTheOutput) {
  auto square = [](uint64_t t) { return (t / SquareHalf) % 2 ? 0.5f : -0.5f; };
  TestClient source(server.name(), "source", square, 0);
  TestClient sink(server.name(), "sink", nullptr, 20 * ServerRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  // Alt+L opens the file selector at 1.5 s; Esc closes it at 4 s; Esc ends at 5.5 s.
  Zul33Run run(server.name(), dir, "1.5 down Alt\n1.55 tap L\n1.7 up Alt\n4.0 tap Esc\n5.5 tap Esc\n");
  Wire(source, sink);
  ASSERT_TRUE(WaitFor(20, [&] { return sink.Recording().size() > 4 * ServerRate; }));
  EXPECT_TRUE(sink.PortExists("zul33:out_left")) << "the client was dropped";
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;

  std::vector<float> rec = sink.Recording();
  float held = 0;
  size_t hold = LongestHold(rec, held);
  EXPECT_GT(hold, ServerRate) << "the loop never stood still for a second";
  EXPECT_NEAR(std::fabs(held), 0.5f, 1e-6) << "the output fell away from the DAC's last level";
}

TEST_F(JackLive, AServerThatQuitsLeavesTheProgramToEndInOrder) {
  Zul33Run run(server.name(), dir, "3.0 tap Esc\n");
  {
    TestClient probe(server.name(), "probe", nullptr, 0);
    ASSERT_TRUE(probe.ok());
    // Connected, so active: a server gone between the ports and the
    // activation is a refused start, not this case.
    ASSERT_TRUE(WaitFor(20, [&] { return probe.PortConnected("zul33:out_left"); }));
  }
  server.Stop();  // with zul33 still running on it
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio: the JACK server is gone"), std::string::npos) << output;
  EXPECT_NE(output.find("Thanks... Byete...\nAudio xruns: "), std::string::npos) << output;
  double lost = -1;
  size_t at = output.find("\nAudio: the JACK server was lost 1 time, ");
  ASSERT_NE(at, std::string::npos) << output;
  ASSERT_EQ(std::sscanf(output.c_str() + at, "\nAudio: the JACK server was lost 1 time, %lf s of sound", &lost), 1) << output;
  EXPECT_GT(lost, 0.5) << "the time on the wall clock to the end counts";
  EXPECT_NE(output.find(" s of sound, back 0 times, gone at the end"), std::string::npos) << output;
}

// The server killed mid-run and started again: zul33's ports come back, the
// round trip works as before, and Esc still ends the run in order, saving
// the configuration (changed on the disk behind its back, so that a save
// shows).
TEST_F(JackLive, AKilledServerThatComesBackIsJoinedAgain) {
  std::string cfg = dir + "/zul33.cfg";
  utimbuf old{1000000000, 1000000000};
  ASSERT_EQ(::utime(cfg.c_str(), &old), 0);
  Zul33Run run(server.name(), dir, "9.0 tap Esc\n");  // time to spare on a slow machine
  auto impulses = [](uint64_t t) { return t % (ImpulseSpacing / 2) == 0 ? 0.5f : 0.0f; };
  auto roundTrips = [&](const char* when) {
    SCOPED_TRACE(when);
    TestClient source(server.name(), "source", impulses, 0);
    TestClient sink(server.name(), "sink", nullptr, ServerRate / 2);
    ASSERT_TRUE(source.ok() && sink.ok());
    Wire(source, sink);
    ASSERT_TRUE(WaitFor(5, [&] { return sink.Recording().size() >= ServerRate / 2; }));
    std::vector<size_t> through = ImpulseDelays(sink.Recording(), sink.Recording(true), ImpulseSpacing);
    EXPECT_GE(through.size(), 3u) << "too few impulses came back through zul33";
    for (size_t delay : through) EXPECT_EQ(delay, 0u);
  };
  roundTrips("before the server was killed");
  std::vector<uint8_t> bytes = ReadFileBytes(cfg);
  bytes.back() ^= 1;
  WriteFileBytes(cfg, bytes);
  ASSERT_EQ(::utime(cfg.c_str(), &old), 0);
  server.Stop(true);
  ASSERT_TRUE(server.Start()) << "jackd did not start again";
  {
    TestClient probe(server.name(), "probe", nullptr, 0);
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(WaitFor(4, [&] { return probe.PortExists("zul33:out_left") && probe.PortExists("zul33:in_right"); }))
        << "zul33 did not come back";
  }
  roundTrips("after the server came back");
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio: the JACK server is gone"), std::string::npos) << output;
  EXPECT_NE(output.find("Audio: the JACK server is back"), std::string::npos) << output;
  EXPECT_NE(output.find("Thanks... Byete...\nAudio xruns: "), std::string::npos) << output;
  double lost = -1;
  size_t at = output.find("\nAudio: the JACK server was lost 1 time, ");
  ASSERT_NE(at, std::string::npos) << output;
  ASSERT_EQ(std::sscanf(output.c_str() + at, "\nAudio: the JACK server was lost 1 time, %lf s of sound", &lost), 1) << output;
  EXPECT_GT(lost, 0.1) << output;
  EXPECT_LT(lost, 5.0) << "the outage ends when the client is back";
  EXPECT_NE(output.find(" s of sound, back 1 time\n"), std::string::npos) << output;
  struct stat saved {};
  ASSERT_EQ(::stat(cfg.c_str(), &saved), 0);
  EXPECT_GT(saved.st_mtime, old.modtime) << "the configuration was not saved";
}

}  // namespace
