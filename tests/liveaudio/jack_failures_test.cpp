// zul33 against a JACK server that misbehaves: one that stops running
// cycles (SIGSTOP) mid-run or before the start, one that refuses the
// client, a port, the activation or the connections. Every run either
// carries on or ends as it should (status, message), within a second of the
// key or signal that ends it.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <vector>

#include "liveaudio/jack_fixture.h"
#include "support/test_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The seconds of sound the closing line says were lost in stalls.
double StalledSeconds(const std::string& output) {
  size_t at = output.find("Audio: the stream stalled 1 time, ");
  double seconds = -1;
  if (at != std::string::npos) std::sscanf(output.c_str() + at, "Audio: the stream stalled 1 time, %lf s", &seconds);
  return seconds;
}

// zul33 is active on the server: its ports are joined to the system's.
bool JoinedServer(const JackServer& server) {
  TestClient probe(server.name(), "probe", nullptr, 0);
  return probe.ok() && WaitFor(20, [&] { return probe.PortConnected("zul33:out_left"); });
}

// A server stopped for two seconds in the middle of a run and continued:
// the machine runs on the wall clock meanwhile, counts the stall and the
// time, and the run goes on to end in order on its own Esc.
TEST(JackFailures, AServerStoppedAndContinuedMidRunIsCountedAndTheRunGoesOn) {
  JackServer server;
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  std::string dir = MakeRunFolder("jackstall");
  Zul33Run run(server.name(), dir, "8.0 tap Esc\n");
  ASSERT_TRUE(JoinedServer(server)) << "zul33 never joined the server";
  server.Pause();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  server.Resume();
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio: the JACK server runs no cycles"), std::string::npos) << output;
  EXPECT_NE(output.find("Audio: the JACK server runs cycles again"), std::string::npos) << output;
  double lost = StalledSeconds(output);
  EXPECT_GE(lost, 1.5) << output;
  EXPECT_LE(lost, 3.0) << output;
  EXPECT_EQ(output.find("stalled at the end"), std::string::npos) << output;
}

// While the server stays stopped, Esc and SIGTERM still end the run in
// order, within a second, and the stall is counted to the end.
struct StoppedEnd {
  const char* name;
  bool bySignal;
};

class JackStoppedServer : public testing::TestWithParam<StoppedEnd> {};

TEST_P(JackStoppedServer, EndsTheRunInOrderWithinASecond) {
  JackServer server;
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  std::string dir = MakeRunFolder("jackstopped");
  // By key: Esc 2 s after zul33 joined (the script's clock starts with the run).
  Zul33Run run(server.name(), dir, GetParam().bySignal ? "60 tap Esc\n" : "3.5 tap Esc\n");
  ASSERT_TRUE(JoinedServer(server)) << "zul33 never joined the server";
  server.Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto asked = Clock::now();
  if (GetParam().bySignal) {
    ASSERT_TRUE(run.Signal(SIGTERM));
  }
  double budget = GetParam().bySignal ? 1.0 : 4.0;  // the key comes at its time in the script
  EXPECT_TRUE(WaitFor(budget + 5, [&] { return run.Ended(); }));
  double took = SecondsSince(asked);
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_LT(took, budget) << output;
  EXPECT_NE(output.find("Thanks... Byete...\nAudio xruns: "), std::string::npos) << output;
  EXPECT_NE(output.find(", stalled at the end"), std::string::npos) << output;
  server.Resume();
}

INSTANTIATE_TEST_SUITE_P(Ends, JackStoppedServer,
                         testing::Values(StoppedEnd{"Esc", false}, StoppedEnd{"Sigterm", true}),
                         [](const testing::TestParamInfo<StoppedEnd>& info) { return std::string(info.param.name); });

// A server stopped before zul33 starts never answers its open: the start
// ends with a clear error after a few seconds, or in order at once on
// SIGTERM. So with the audio on the server, and with only the MIDI port's
// own client on it.
struct StoppedStart {
  const char* name;
  const char* args;
  const char* prefix;  // of the error lines
};

class JackStoppedBeforeStart : public testing::TestWithParam<StoppedStart> {};

TEST_P(JackStoppedBeforeStart, EndsItWithAnErrorOrOnASignal) {
  JackServer server;
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  server.Pause();
  std::string prefix = std::string("zul33: ") + GetParam().prefix;
  {
    SCOPED_TRACE("no answer");
    std::string dir = MakeRunFolder("jacknoanswer");
    auto start = Clock::now();
    Zul33Run run(server.name(), dir, "60 tap Esc\n", GetParam().args);
    std::string output;
    EXPECT_EQ(run.Finish(output), 1) << output;
    EXPECT_LT(SecondsSince(start), 9.0);
    EXPECT_NE(output.find(prefix + "the JACK server did not answer within 5 s (is it stopped?)"), std::string::npos)
        << output;
  }
  {
    SCOPED_TRACE("SIGTERM");
    std::string dir = MakeRunFolder("jackopenterm");
    Zul33Run run(server.name(), dir, "60 tap Esc\n", GetParam().args);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto asked = Clock::now();
    ASSERT_TRUE(run.Signal(SIGTERM));
    std::string output;
    EXPECT_EQ(run.Finish(output), 0) << output;
    EXPECT_LT(SecondsSince(asked), 1.0);
    EXPECT_NE(output.find(prefix + "the run ended before the JACK server answered"), std::string::npos) << output;
  }
  server.Resume();
}

INSTANTIATE_TEST_SUITE_P(Clients, JackStoppedBeforeStart,
                         testing::Values(StoppedStart{"Audio", "--audio=jack", ""},
                                         StoppedStart{"MidiIn", "--audio=null --midi-in=jack", "--midi-in=jack: "}),
                         [](const testing::TestParamInfo<StoppedStart>& info) { return std::string(info.param.name); });

// What a server refuses, and what zul33 says and does about it.
struct Refusal {
  const char* name;
  const char* serverArgs;  // jackd's own options
  bool refuseActivation;   // the preload that fails jack_activate
  int status;
  const char* message;
};

class JackRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(JackRefusals, AreNamedAndEndTheStartOrAreReported) {
  const Refusal& r = GetParam();
  JackServer server(ServerPeriod, r.serverArgs);
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  std::string dir = MakeRunFolder("jackrefusal");
  std::string env = r.refuseActivation ? std::string("LD_PRELOAD='") + JACK_REFUSE_ACTIVATE +
                                             "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
                                       : "";
  auto start = Clock::now();
  Zul33Run run(server.name(), dir, "1.5 tap Esc\n", "--audio=jack", env);
  std::string output;
  EXPECT_EQ(run.Finish(output), r.status) << output;
  EXPECT_LT(SecondsSince(start), 10.0) << "a refusal must not freeze the start";
  EXPECT_NE(output.find(r.message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, JackRefusals,
    testing::Values(
        // The dummy driver's four ports and two of zul33's fill the table.
        Refusal{"PortLimit", "-p 6", false, 1,
                "zul33: the JACK server refused the port zul33:in_right (its port limit reached? jackd -p)"},
        Refusal{"Activation", "", true, 1, "zul33: the JACK server refused to activate the client zul33 (error -1)"},
        // The run goes on, unconnected, and says so.
        Refusal{"SelfConnections", "-a A", false, 0,
                "; not connected: system:capture_1 > zul33:in_left (error -1), system:capture_2 > zul33:in_right "
                "(error -1), zul33:out_left > system:playback_1 (error -1), zul33:out_right > system:playback_2 "
                "(error -1)"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Opens clients that only open (no ports, not active) until the server
// refuses one. Slots the server still holds for a client it is dropping
// (under load, half-made opens) come free later: each top-up takes them.
struct Fillers {
  std::string server;
  std::vector<jack_client_t*> clients;
  std::atomic<bool> done{false}, closed{false};
  void TopUp() {
    done = false;
    while (clients.size() < 256) {
      jack_status_t status{};
      std::string name = "filler" + std::to_string(clients.size());
      jack_client_t* client = jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackServerName),
                                               &status, server.c_str());
      if (!client) break;
      clients.push_back(client);
    }
    done = true;
  }
};

// Tops the table up on a thread of its own, so that a server that stops
// answering fails the test instead of holding it up (the thread is then
// left behind); true when the server refused a client within `seconds`.
bool FillTable(const std::shared_ptr<Fillers>& fill, double seconds) {
  fill->done = false;
  std::thread([fill] { fill->TopUp(); }).detach();
  return WaitFor(seconds, [&] { return fill->done.load(); }) && fill->clients.size() < 256;
}

// A server whose client table is full refuses zul33 with its status bits;
// zul33 says so rather than that no server runs.
TEST(JackFailures, AServerWithAFullClientTableRefusesTheClientByName) {
  JackServer server;
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  auto fill = std::make_shared<Fillers>();
  fill->server = server.name();
  struct CloseAll {
    std::shared_ptr<Fillers> fill;
    ~CloseAll() {
      if (!fill->done) return;  // a thread still waits on the server with them
      std::thread([fill = fill] {
        for (jack_client_t* client : fill->clients) jack_client_close(client);
        fill->closed = true;
      }).detach();
      WaitFor(30, [&] { return fill->closed.load(); });
    }
  } closeAll{fill};
  ASSERT_TRUE(FillTable(fill, 60)) << "the server stopped answering the fillers or took every client";
  std::string dir = MakeRunFolder("jackfull");
  Zul33Run run(server.name(), dir, "1.5 tap Esc\n");
  std::string output;
  EXPECT_EQ(run.Finish(output), 1) << output;
  EXPECT_NE(output.find("zul33: the JACK server refused the client (its client table full?) (status 0x"),
            std::string::npos)
      << output;
  // --audio=auto does not pass over a server that refuses: the same error.
  ASSERT_TRUE(FillTable(fill, 30)) << "the server stopped answering the fillers";
  Zul33Run autoRun(server.name(), dir, "1.5 tap Esc\n", "--audio=auto");
  EXPECT_EQ(autoRun.Finish(output), 1) << output;
  EXPECT_NE(output.find("refused the client"), std::string::npos) << output;
}

// A refused open that leaves the loader's lock held by a thread (as the
// client library can leave it when it stops its threads) does not keep
// zul33 from ending: the refusal, exit 1, within a few seconds.
TEST(JackFailures, ARefusedOpenThatLeavesTheLoaderLockedStillEnds) {
  std::string dir = MakeRunFolder("jackstuck");
  std::string copy = dir + "/stuck-copy.so";
  WriteFileBytes(copy, ReadFileBytes(JACK_STUCK_EXIT));
  std::string env = std::string("LD_PRELOAD='") + JACK_STUCK_EXIT + "' JACK_STUCK_COPY='" + copy +
                    "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
  auto start = Clock::now();
  Zul33Run run("zultest-none", dir, "1.5 tap Esc\n", "--audio=jack", env);
  std::string output;
  EXPECT_EQ(run.Finish(output), 1) << output;
  EXPECT_LT(SecondsSince(start), 10.0) << output;
  EXPECT_NE(output.find("zul33: the JACK server refused the client (its client table full?) (status 0x21)"),
            std::string::npos)
      << output;
}

}  // namespace
