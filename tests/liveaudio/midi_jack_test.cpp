// zul33's JACK MIDI port on a private dummy server: a test client plays the
// part of a pedal and sends a program change to zul33:midi_in, which
// selects the preset (saved at the end). The port sits on the audio client
// when the audio runs on JACK, and on a client of its own otherwise; it
// comes back with the audio client after the server was killed and started
// again.
#include <gtest/gtest.h>

#include "liveaudio/jack_fixture.h"
#include "support/test_machine.h"

namespace {

class JackMidi : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
    dir = MakeRunFolder("jackmidi");
  }
  JackServer server;
  std::string dir;
};

TEST_P(JackMidi, ProgramChangeFromAClientSelectsThePreset) {
  PedalClient pedal(server.name());
  ASSERT_TRUE(pedal.ok());
  // Esc late enough that a slow start has taken the program change first.
  Zul33Run run(server.name(), dir, "6 tap Esc\n", std::string(GetParam()) + " --midi-in=jack");
  ASSERT_TRUE(WaitFor(20, [&] { return pedal.ConnectTo("zul33:midi_in"); })) << "no port zul33:midi_in";
  pedal.Send({0xC4, 0x02});  // program 3 on channel 5
  EXPECT_TRUE(WaitFor(5, [&] { return pedal.Sent(); }));
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg")[1], 3) << output;
}

INSTANTIATE_TEST_SUITE_P(Clients, JackMidi, testing::Values("--audio=jack", "--audio=null"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(8) + "Audio";
                         });

TEST(JackMidiAgain, ThePortComesBackWithAServerThatWasKilled) {
  JackServer server;
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  std::string dir = MakeRunFolder("jackmidiagain");
  std::string map = "pc 2 tap F3\npc 4 tap F5\nnote 60 tap Esc\n";
  WriteFileBytes(dir + "/midi-map.txt", std::vector<uint8_t>(map.begin(), map.end()));
  // Ended by the map's Esc; the script's Esc only if that never comes.
  Zul33Run run(server.name(), dir, "30.0 tap Esc\n", "--audio=jack --midi-in=jack");
  {
    PedalClient pedal(server.name());
    ASSERT_TRUE(pedal.ok());
    ASSERT_TRUE(WaitFor(20, [&] { return pedal.ConnectTo("zul33:midi_in"); })) << "no port zul33:midi_in";
    pedal.Send({0xC0, 0x02});
    EXPECT_TRUE(WaitFor(5, [&] { return pedal.Sent(); }));
  }
  server.Stop(true);
  ASSERT_TRUE(server.Start()) << "jackd did not start again";
  PedalClient pedal(server.name());
  ASSERT_TRUE(pedal.ok());
  ASSERT_TRUE(WaitFor(10, [&] { return pedal.ConnectTo("zul33:midi_in"); })) << "zul33:midi_in did not come back";
  pedal.Send({0xC0, 0x04});
  EXPECT_TRUE(WaitFor(5, [&] { return pedal.Sent(); }));
  pedal.Send({0x90, 60, 0x40});
  EXPECT_TRUE(WaitFor(5, [&] { return pedal.Sent(); }));
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  EXPECT_NE(output.find("Audio: the JACK server is back"), std::string::npos) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg")[1], 5) << output;
}

}  // namespace
