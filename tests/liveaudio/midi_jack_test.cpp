// zul33's JACK MIDI port on a private dummy server: a test client plays the
// part of a pedal and sends a program change to zul33:midi_in, which
// selects the preset (saved at the end). The port sits on the audio client
// when the audio runs on JACK, and on a client of its own otherwise; it
// comes back with the audio client after the server was killed and started
// again.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <atomic>
#include <initializer_list>

#include "liveaudio/jack_fixture.h"
#include "support/test_machine.h"

namespace {

// A client with one MIDI output port that sends one message (of up to three
// bytes) at the start of the next cycle after Send.
class PedalClient {
 public:
  explicit PedalClient(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("pedal", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
    if (!client_) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, OnProcess, this);
    if (!out_ || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~PedalClient() {
    if (client_) jack_client_close(client_);
  }
  bool ok() const { return client_ != nullptr; }
  bool ConnectTo(const std::string& port) { return jack_connect(client_, jack_port_name(out_), port.c_str()) == 0; }
  void Send(std::initializer_list<uint8_t> bytes) {
    size_ = 0;
    for (uint8_t b : bytes) message_[size_++] = b;
    pending_ = true;
  }
  bool Sent() const { return !pending_; }

 private:
  static int OnProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<PedalClient*>(arg);
    void* buffer = jack_port_get_buffer(self->out_, frames);
    jack_midi_clear_buffer(buffer);
    if (self->pending_.exchange(false)) jack_midi_event_write(buffer, 0, self->message_, self->size_);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_midi_data_t message_[3] = {};
  size_t size_ = 0;
  std::atomic<bool> pending_{false};
};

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
  Zul33Run run(server.name(), dir, "2.5 tap Esc\n", std::string(GetParam()) + " --midi-in=jack");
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
