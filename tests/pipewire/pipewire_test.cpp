// zul33 on a private PipeWire daemon with no JACK server: auto mode joins
// it through PipeWire's JACK library at the period asked for (128 unless
// --period says otherwise), audio goes through zul33 in the graph's cycle,
// a pedal on zul33:midi_in selects a preset, and a daemon killed mid-run
// is found again when a new one starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "liveaudio/jack_fixture.h"
#include "pipewire/pipewire_fixture.h"
#include "support/test_machine.h"

namespace {

constexpr uint64_t ImpulseSpacing = 4800;  // 0.1 s at 48 kHz
constexpr size_t SettleFrames = ServerRate;
constexpr size_t RecordFrames = SettleFrames + ServerRate / 2;

// The period the graph runs at, as the cycles of a client that joins it
// have it (0: it does not join, or runs no cycle within 5 s).
uint32_t GraphPeriod() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("period", jack_options_t(JackNoStartServer | JackServerName), &status,
                                           PipeWireRemote);
  if (!client) return 0;
  static std::atomic<uint32_t> frames;
  frames = 0;
  jack_set_process_callback(
      client, [](jack_nframes_t n, void*) { return frames = n, 0; }, nullptr);
  if (jack_activate(client) == 0) WaitFor(5, [] { return frames != 0; });
  jack_client_close(client);
  return frames;
}

class PipeWireLive : public testing::Test {
 protected:
  void SetUp() override {
    if (!daemon.up()) GTEST_SKIP() << daemon.why();
    dir = MakeRunFolder("pipewire");
  }

  Zul33Run* Run(const std::string& keys, const std::string& args) {
    run = std::make_unique<Zul33Run>(PipeWireRemote, dir, keys, args, daemon.Environment());
    return run.get();
  }

  // Impulses played into zul33:in_left come back on zul33:out_left, each
  // in the cycle it went in (zul33 answers within the cycle by default).
  void ExpectRoundTrips(const char* when) {
    SCOPED_TRACE(when);
    auto impulses = [](uint64_t t) { return t % ImpulseSpacing == 0 ? 0.5f : 0.0f; };
    TestClient source(PipeWireRemote, "source", impulses, 0);
    TestClient sink(PipeWireRemote, "sink", nullptr, RecordFrames);
    ASSERT_TRUE(source.ok() && sink.ok());
    ASSERT_TRUE(WaitFor(20, [&] { return source.Connect(source.port("out"), "zul33:in_left"); }))
        << "zul33 never joined PipeWire";
    ASSERT_TRUE(sink.Connect("zul33:out_left", sink.port("in")));
    ASSERT_TRUE(sink.Connect(source.port("out"), sink.port("ref")));
    ASSERT_TRUE(WaitFor(10, [&] { return sink.Recording().size() >= RecordFrames; }));
    // The links carry data a moment after they are made: the first second
    // is left out.
    std::vector<float> rec = sink.Recording(), ref = sink.Recording(true);
    rec.erase(rec.begin(), rec.begin() + SettleFrames);
    ref.erase(ref.begin(), ref.begin() + SettleFrames);
    std::vector<size_t> through = ImpulseDelays(rec, ref, ImpulseSpacing);
    EXPECT_GE(through.size(), 3u) << "too few impulses came back through zul33";
    for (size_t delay : through) EXPECT_EQ(delay, 0u);
  }

  PipeWireDaemon daemon;
  std::string dir;
  std::unique_ptr<Zul33Run> run;
};

// The period each way of asking, as the start-up report gives it and as
// the graph runs it.
struct PeriodCase {
  const char* name;
  const char* args;
  uint32_t period;
  const char* report;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }

class PipeWirePeriod : public PipeWireLive, public testing::WithParamInterface<PeriodCase> {};

TEST_P(PipeWirePeriod, AutoJoinsAtThePeriodAskedFor) {
  const PeriodCase& c = GetParam();
  Run("3.0 tap Esc\n", c.args);
  TestClient probe(PipeWireRemote, "probe", nullptr, 0);
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(WaitFor(20, [&] { return probe.PortExists("zul33:out_left"); })) << "zul33 never joined PipeWire";
  // The graph moves to zul33's latency once it runs.
  uint32_t graph = 0;
  EXPECT_TRUE(WaitFor(5, [&] { return (graph = GraphPeriod()) == c.period; })) << "the graph runs at " << graph;
  std::string output;
  EXPECT_EQ(run->Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio: pipewire (PipeWire's JACK layer"), std::string::npos) << output;
  EXPECT_NE(output.find(std::string("48000 Hz, period ") + std::to_string(c.period) + ","), std::string::npos)
      << output;
  EXPECT_NE(output.find(c.report), std::string::npos) << output;
  EXPECT_EQ(output.find("warning: period"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Periods, PipeWirePeriod,
    testing::Values(PeriodCase{"Default", "", 128, "node latency 128/48000"},
                    PeriodCase{"Asked64", "--period=64", 64, "node latency 64/48000"},
                    PeriodCase{"Insisting256", "--audio=pipewire --period=256", 256, "node latency 256/48000"}),
    [](const testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

// A long period is named as such, with the option that lowers it.
TEST_F(PipeWireLive, ALongPeriodIsWarnedOf) {
  Run("2.0 tap Esc\n", "--period=1024");
  std::string output;
  EXPECT_EQ(run->Finish(output), 0) << output;
  EXPECT_NE(output.find("period 1024,"), std::string::npos) << output;
  EXPECT_NE(output.find("Audio: warning: period 1024 frames (21.3 ms each way) is too long to play through; "
                        "--period=128 lowers it\n"),
            std::string::npos)
      << output;
}

TEST_F(PipeWireLive, AudioGoesThroughInTheCycle) {
  Run("5.0 tap Esc\n", "");
  ExpectRoundTrips("at period 128");
  std::string output;
  EXPECT_EQ(run->Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio xruns: "), std::string::npos) << output;
}

TEST_F(PipeWireLive, APedalOnMidiInSelectsThePreset) {
  PedalClient pedal(PipeWireRemote);
  ASSERT_TRUE(pedal.ok());
  Run("3.0 tap Esc\n", "--midi-in=jack");
  ASSERT_TRUE(WaitFor(20, [&] { return pedal.ConnectTo("zul33:midi_in"); })) << "no port zul33:midi_in";
  // A new link carries data a moment after it is made: the pedal sends
  // its program change (which selects the same preset each time) for a second.
  for (int i = 0; i < 5; ++i) {
    pedal.Send({0xC4, 0x02});  // program 3 on channel 5
    EXPECT_TRUE(WaitFor(5, [&] { return pedal.Sent(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string output;
  EXPECT_EQ(run->Finish(output), 0) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg")[1], 3) << output;
}

// The daemon killed mid-run: the machine goes on on the wall clock, joins
// the new daemon, and audio goes through as before.
TEST_F(PipeWireLive, AKilledDaemonThatComesBackIsJoinedAgain) {
  Run("10.0 tap Esc\n", "--midi-in=jack");
  ExpectRoundTrips("before the daemon was killed");
  daemon.Kill();
  ASSERT_TRUE(daemon.Restart()) << "the PipeWire daemon did not start again";
  ExpectRoundTrips("after the daemon came back");
  {
    TestClient probe(PipeWireRemote, "probe", nullptr, 0);
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(probe.PortExists("zul33:midi_in"));
  }
  std::string output;
  EXPECT_EQ(run->Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio: the PipeWire daemon is gone"), std::string::npos) << output;
  EXPECT_NE(output.find("Audio: the PipeWire daemon is back"), std::string::npos) << output;
  EXPECT_NE(output.find("\nAudio: the PipeWire daemon was lost 1 time, "), std::string::npos) << output;
  EXPECT_NE(output.find(" s of sound, back 1 time\n"), std::string::npos) << output;
}

}  // namespace
