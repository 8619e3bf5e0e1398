// Every key acts exactly once, in order, from every source at every moment:
// a MIDI FIFO, a JACK MIDI port, a key script offline and live, and a
// terminal without release reports (tmux). Each run presses a burst at one
// moment (as the program starts reading keys, during a calculation of all
// presets, right after the file selector closed, while a song plays), one
// press or five at 20, 50 or 100 ms; the saved configuration counts what
// acted: the presses alternate F2, C, F3, C, F4, so the preset is the last
// F key only if they came in order, and the volume cursor moved once for
// every C.
#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "liveaudio/jack_fixture.h"
#include "support/test_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t CurrentPreset = 1, SelectedVolume = 3;

enum class Source { MidiFifo, JackMidi, ScriptOffline, ScriptLive, Terminal };
enum class Moment { Start, Calculation, AfterSelector, Song };

const char* SourceName(Source s) {
  static const char* const names[] = {"MIDI FIFO", "JACK MIDI", "key script offline", "key script live", "tmux"};
  return names[int(s)];
}
const char* MomentName(Moment m) {
  static const char* const names[] = {"start", "calculation", "after the selector", "song"};
  return names[int(m)];
}

struct Spacing {
  int presses;
  int ms;
};
constexpr Spacing spacings[] = {{1, 0}, {5, 20}, {5, 50}, {5, 100}};

// The i-th press of a burst: F2, C, F3, C, F4.
bool IsFKey(int i) { return i % 2 == 0; }
int FNumber(int i) { return 2 + i / 2; }

// When the moment's burst begins, in seconds of the run; before it, what
// sets the moment up.
double BurstAt(Moment m) { return m == Moment::Start ? 0 : m == Moment::AfterSelector ? 1.5 : 1.05; }
constexpr double EndAt = 3.2;

// A JACK client with a MIDI output that sends queued messages, one a cycle.
class Pedal {
 public:
  explicit Pedal(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("keyspedal", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
    if (!client_) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, OnProcess, this);
    if (!out_ || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Pedal() {
    if (client_) jack_client_close(client_);
  }
  bool ok() const { return client_ != nullptr; }
  bool ConnectTo(const std::string& port) { return jack_connect(client_, jack_port_name(out_), port.c_str()) == 0; }
  void Send(const std::vector<uint8_t>& message) {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(message);
  }

 private:
  static int OnProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Pedal*>(arg);
    void* buffer = jack_port_get_buffer(self->out_, frames);
    jack_midi_clear_buffer(buffer);
    std::unique_lock<std::mutex> guard(self->lock_, std::try_to_lock);
    if (guard.owns_lock() && !self->queue_.empty()) {
      const auto& m = self->queue_.front();
      jack_midi_event_write(buffer, 0, m.data(), m.size());
      self->queue_.pop_front();
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::mutex lock_;
  std::deque<std::vector<uint8_t>> queue_;
};

std::vector<uint8_t> MidiPress(int i) {
  if (IsFKey(i)) return {0xC0, uint8_t(FNumber(i) - 1)};
  return {0xB0, 80, 127};
}
constexpr const char* PedalMap = "pc 1 tap F2\npc 2 tap F3\npc 3 tap F4\ncc 80 >=64 tap C\n";

std::string ScriptKey(int i) { return IsFKey(i) ? "F" + std::to_string(FNumber(i)) : "C"; }

class KeysOnce : public testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    WriteFileBytes(dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // The key script: what sets the moment up, the burst when the script is
  // the source, and the end.
  std::string Script(Source source, Moment moment, const Spacing& spacing) {
    std::string text;
    if (moment == Moment::Calculation) text += "1.0 tap Period\n";
    if (moment == Moment::AfterSelector) text += "1.0 tap Alt+L\n1.4 tap Esc\n";
    if (source == Source::ScriptOffline || source == Source::ScriptLive) {
      for (int i = 0; i < spacing.presses; ++i)
        text += std::to_string(BurstAt(moment) + i * spacing.ms / 1000.0) + " tap " + ScriptKey(i) + "\n";
    }
    // Twice: an Esc during a calculation stops it instead.
    text += std::to_string(EndAt) + " tap Esc\n" + std::to_string(EndAt + 0.6) + " tap Esc\n";
    return text;
  }

  std::string Args(Source source, Moment moment) {
    std::string args = "--screen=none --keys=keys.txt";
    if (moment == Moment::Song) args += " -msong.mid";
    if (source == Source::ScriptOffline) args += " --in=in.wav --out=out.wav";
    else if (source != Source::JackMidi) args += " --audio=null";
    if (source == Source::MidiFifo) args += " --midi-in=midi.fifo --midi-map=pedal.map";
    if (source == Source::JackMidi) args += " --audio=null --midi-in=jack --midi-map=pedal.map";
    return args;
  }

  // Runs zul33 for one case; sends the burst from here when the source is
  // outside the program. The exit status and output in `out`.
  int RunCase(Source source, Moment moment, const Spacing& spacing, std::string& out) {
    dir = MakeRunFolder("keysonce");
    Write("keys.txt", Script(source, moment, spacing));
    Write("pedal.map", PedalMap);
    if (moment == Moment::Song)
      WriteFileBytes(dir + "/song.mid", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-all-gm-sounds.mid"));
    if (source == Source::ScriptOffline) WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000 * 5, 128));
    if (source == Source::Terminal) return RunInTmux(moment, spacing, out);
    std::unique_ptr<JackServer> server;
    std::string env;
    if (source == Source::JackMidi) {
      server = std::make_unique<JackServer>();
      if (!server->up()) return -2;
      env = "JACK_DEFAULT_SERVER=" + server->name() + " ";
    }
    int fifo = -1;
    if (source == Source::MidiFifo) {
      std::string path = dir + "/midi.fifo";
      ::mkfifo(path.c_str(), 0600);
      fifo = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    }
    int status = -1;
    auto launched = Clock::now();
    std::thread run([&] {
      status = RunCommand("cd '" + dir + "' && " + env + "timeout 30 '" + ZUL33_BIN + "' " + Args(source, moment) + " 2>&1", &out);
    });
    std::unique_ptr<Pedal> pedal;
    if (source == Source::JackMidi) {
      pedal = std::make_unique<Pedal>(server->name());
      WaitFor(20, [&] { return pedal->ok() && pedal->ConnectTo("zul33:midi_in"); });
    }
    if (fifo >= 0 || pedal) {
      std::this_thread::sleep_until(launched + std::chrono::duration<double>(BurstAt(moment)));
      for (int i = 0; i < spacing.presses; ++i) {
        std::vector<uint8_t> m = MidiPress(i);
        if (fifo >= 0) {
          EXPECT_EQ(::write(fifo, m.data(), m.size()), ssize_t(m.size()));
        }
        if (pedal) pedal->Send(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(spacing.ms));
      }
    }
    run.join();
    if (fifo >= 0) ::close(fifo);
    return status;
  }

  // zul33 in a tmux pane of its own (no release reports): the test types
  // the moment's keys, the burst and the end.
  int RunInTmux(Moment moment, const Spacing& spacing, std::string& out) {
    std::string socket = dir + "/tmux.sock";
    auto tmux = [&](const std::string& args) { return RunCommand("tmux -S '" + socket + "' " + args + " >/dev/null 2>&1"); };
    std::ofstream(dir + "/tmux.conf") << "set -g status off\n";
    std::string args = "--audio=null --screen=terminal --keys=terminal" + std::string(moment == Moment::Song ? " -msong.mid" : "");
    if (tmux("-f '" + dir + "/tmux.conf' new-session -d -x 80 -y 25 -s t \"cd '" + dir + "' && '" + ZUL33_BIN + "' " +
             args + " 2> run.log; echo \\$? > status.txt\"") != 0)
      return -2;
    auto keys = [&](const std::string& k) { tmux("send-keys -t t " + k); };
    auto pause = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    // The screen stage has begun once the frame is on the pane.
    bool framed = WaitFor(20, [&] {
      std::string screen;
      RunCommand("tmux -S '" + socket + "' capture-pane -p -t t", &screen);
      return screen.find("Tonvarka") != std::string::npos;
    });
    if (framed) {
      if (moment == Moment::Calculation) {
        keys(".");
        pause(0.05);
      }
      if (moment == Moment::AfterSelector) {
        keys("M-l");
        pause(0.4);
        keys("Escape");
        pause(0.1);
      }
      if (moment == Moment::Song) pause(1.0);
      for (int i = 0; i < spacing.presses; ++i) {
        keys(IsFKey(i) ? "F" + std::to_string(FNumber(i)) : "c");
        pause(spacing.ms / 1000.0);
      }
      pause(2.0);
      keys("Escape");
      pause(0.6);
      keys("Escape");
    }
    WaitFor(20, [&] { return !ReadFileBytes(dir + "/status.txt").empty(); });
    tmux("kill-server");
    std::vector<uint8_t> log = ReadFileBytes(dir + "/run.log");
    out.assign(log.begin(), log.end());
    std::vector<uint8_t> status = ReadFileBytes(dir + "/status.txt");
    return status.empty() ? -1 : std::atoi(std::string(status.begin(), status.end()).c_str());
  }

  std::string dir;
};

TEST_F(KeysOnce, EveryPressActsOnceInOrderFromEverySourceAtEveryMoment) {
  const Source sources[] = {Source::MidiFifo, Source::JackMidi, Source::ScriptOffline, Source::ScriptLive,
                            Source::Terminal};
  const Moment moments[] = {Moment::Start, Moment::Calculation, Moment::AfterSelector, Moment::Song};
  bool haveTmux = RunCommand("command -v tmux >/dev/null 2>&1") == 0 && PseudoTerminalsAvailable();
  for (size_t s = 0; s < std::size(sources); ++s) {
    if (sources[s] == Source::Terminal && !haveTmux) continue;
    for (size_t m = 0; m < std::size(moments); ++m) {
      // Each source meets every spacing, and so does each moment.
      const Spacing& spacing = spacings[(s + m) % std::size(spacings)];
      std::string what = std::string(SourceName(sources[s])) + ", " + MomentName(moments[m]) + ", " +
                         std::to_string(spacing.presses) + " presses " + std::to_string(spacing.ms) + " ms apart";
      std::string out;
      int status = RunCase(sources[s], moments[m], spacing, out);
      if (status == -2) {
        ADD_FAILURE() << what << ": the source could not be set up";
        continue;
      }
      EXPECT_EQ(status, 0) << what << "\n" << out;
      std::vector<uint8_t> cfg = ReadFileBytes(dir + "/zul33.cfg");
      ASSERT_EQ(cfg.size(), 12204u) << what;
      int last = spacing.presses - 1;
      EXPECT_EQ(cfg[CurrentPreset], FNumber(last - (IsFKey(last) ? 0 : 1))) << what << ": the presses came out of order";
      EXPECT_EQ(cfg[SelectedVolume], 1 + spacing.presses / 2) << what << ": a C acted other than once";
      EXPECT_EQ(out.find("Keys dropped"), std::string::npos) << what << "\n" << out;
    }
  }
}

}  // namespace
