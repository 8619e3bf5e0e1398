// Latency from a MIDI program change to the preset heard: zul33 live on a
// private JACK server (dummy driver, 48000 Hz, period 256) with its MIDI port
// zul33:midi_in. A pedal client sends the program change at the start of a
// cycle and plays a small constant level into zul33's line input; a
// listener client records zul33's output, where preset 1 passes that level
// through and preset 2's distortion curve turns it into a much higher one,
// so the first frame of the new level is the moment it is heard.
// Each iteration's time is that latency in server frames.
//  - idle pedal: the change comes 300 to 500 ms after the last one, so the
//    program's key gate is open;
//  - quick succession: 0 to 150 ms after the last change was heard, so the
//    gate is often still closed and the change waits for the next pass.
// Target: at most one key pass (two BIOS ticks, about 110 ms) plus one period.
//   build/bench/bench/bench_midi_latency   (zul33 from $ZUL_RELEASE_BIN, else build/release)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t Rate = 48000;
constexpr uint32_t Period = 256;
constexpr double TickSeconds = 0.054925494;
constexpr float InputLevel = 0.1f;     // what the pedal client plays into zul33
constexpr int16_t Preset2Level = 100;  // of 127: the constant output of preset 2

void Quiet(const char*) {}

bool WaitFor(double seconds, const std::function<bool()>& test) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return test();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& server) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
  if (!server.empty()) ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

jack_client_t* OpenClient(const std::string& server, const char* name) {
  jack_status_t status{};
  return jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
}

// The run folder: a unity configuration whose preset 2 has its distortion
// curve on with every entry at Preset2Level, and a map with an Esc rule.
std::string MakeFolder() {
  char pattern[] = "/tmp/zulmidibench-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  std::vector<uint8_t> cfg(12204, 0);
  cfg[1] = cfg[2] = cfg[3] = 1;
  uint8_t* mixer = cfg.data() + 6;
  for (int i : {0, 1, 6, 7, 12, 13}) mixer[i] = 0xF8;
  for (int i : {2, 3, 4, 5}) mixer[i] = 0x80;
  mixer[20] = 255;
  for (int i : {23, 31, 37, 38}) mixer[i] = 1;
  uint8_t* preset2 = cfg.data() + 718 + 827;
  preset2[257] = 1;  // distOn
  for (int k = 0; k < 256; ++k) {
    preset2[258 + 2 * k] = uint8_t(Preset2Level);
    preset2[259 + 2 * k] = 0;
  }
  std::ofstream(dir + "/zul33.cfg", std::ios::binary).write(reinterpret_cast<const char*>(cfg.data()), long(cfg.size()));
  std::ofstream(dir + "/FM.DAT", std::ios::binary) << std::string(1408, '\0');
  std::ofstream(dir + "/midi-map.txt") << "pc 0 tap F1\npc 1 tap F2\nnote 60 tap Esc\n";
  return dir;
}

// Server, zul33 and the two clients, shared by the benchmarks.
struct Bench {
  std::string server = "zulbench-" + std::to_string(::getpid());
  std::string dir;
  pid_t jackd = -1, zul33 = -1;
  jack_client_t* pedal = nullptr;
  jack_client_t* listener = nullptr;
  jack_port_t* midiOut = nullptr;
  jack_port_t* audioOut = nullptr;
  jack_port_t* audioIn = nullptr;
  // Pedal: a program (0 or 1) to send, and the frame time it went at.
  std::atomic<int> request{-1};
  std::atomic<int64_t> sentFrame{-1};
  // Listener: the level it waits for, and the frame time it appeared.
  std::atomic<int> expect{-1};
  std::atomic<int64_t> heardFrame{-1};
  std::atomic<float> lastLevel{0};  // the newest frame, for the error message
  bool ok = false;
  std::string why;

  static int PedalProcess(jack_nframes_t frames, void* arg) {
    auto* b = static_cast<Bench*>(arg);
    auto* level = static_cast<float*>(jack_port_get_buffer(b->audioOut, frames));
    std::fill(level, level + frames, InputLevel);
    void* buffer = jack_port_get_buffer(b->midiOut, frames);
    jack_midi_clear_buffer(buffer);
    int program = b->request.exchange(-1);
    if (program >= 0) {
      // A program change, or from 60 on a note on (the map's Esc).
      jack_midi_data_t change[2] = {0xC0, uint8_t(program)};
      jack_midi_data_t note[3] = {0x90, uint8_t(program), 0x40};
      if (program < 60) jack_midi_event_write(buffer, 0, change, 2);
      else jack_midi_event_write(buffer, 0, note, 3);
      b->sentFrame = int64_t(jack_last_frame_time(b->pedal));
    }
    return 0;
  }

  static int ListenerProcess(jack_nframes_t frames, void* arg) {
    auto* b = static_cast<Bench*>(arg);
    auto* in = static_cast<const float*>(jack_port_get_buffer(b->audioIn, frames));
    b->lastLevel = in[frames - 1];
    int want = b->expect.load();
    if (want < 0) return 0;
    float level = float(Preset2Level) / 128.0f;
    for (jack_nframes_t i = 0; i < frames; ++i) {
      bool heard = std::fabs(in[i] - (want == 1 ? level : InputLevel)) < 0.05f;
      if (!heard) continue;
      b->heardFrame = int64_t(jack_last_frame_time(b->listener)) + i;
      b->expect = -1;
      break;
    }
    return 0;
  }

  bool Fail(const std::string& what) {
    why = what;
    return false;
  }

  bool Start() {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    const char* release = std::getenv("ZUL_RELEASE_BIN");
    std::string bin = std::string(release ? release : "build/release") + "/zul33";
    char resolved[4096];
    if (!::realpath(bin.c_str(), resolved) || ::access(resolved, X_OK) != 0) return Fail("no " + bin + ": build it first");
    jackd = Spawn({"jackd", "-n", server, "-d", "dummy", "-r", std::to_string(Rate), "-p", std::to_string(Period)}, "", "");
    if (!WaitFor(10, [&] { return (pedal = OpenClient(server, "pedal")) != nullptr; })) return Fail("jackd -d dummy did not start");
    listener = OpenClient(server, "listener");
    midiOut = jack_port_register(pedal, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audioOut = jack_port_register(pedal, "level", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    audioIn = listener ? jack_port_register(listener, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0) : nullptr;
    if (!midiOut || !audioOut || !audioIn) return Fail("cannot register the clients' ports");
    jack_set_process_callback(pedal, PedalProcess, this);
    jack_set_process_callback(listener, ListenerProcess, this);
    if (jack_activate(pedal) != 0 || jack_activate(listener) != 0) return Fail("cannot activate the clients");
    dir = MakeFolder();
    zul33 = Spawn({resolved, "--audio=jack", "--midi-in=jack", "--screen=none", "--keys=none"}, dir, server);
    if (!WaitFor(20, [&] { return jack_connect(pedal, jack_port_name(midiOut), "zul33:midi_in") == 0; }))
      return Fail("zul33 never joined the server");
    if (jack_connect(pedal, jack_port_name(audioOut), "zul33:in_left") != 0 ||
        jack_connect(listener, "zul33:out_left", jack_port_name(audioIn)) != 0)
      return Fail("cannot join zul33's audio ports");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the program reaches its main loop
    return ok = true;
  }

  // Sends the program change and waits until it is heard; the latency in frames, or -1.
  int64_t Change(int program) {
    heardFrame = -1;
    sentFrame = -1;
    expect = program;
    request = program;
    if (!WaitFor(3, [&] { return heardFrame.load() >= 0 && sentFrame.load() >= 0; })) {
      why = "program " + std::to_string(program) + " was never heard; the output stays at " +
            std::to_string(lastLevel.load());
      return -1;
    }
    return heardFrame - sentFrame;
  }

  ~Bench() {
    if (zul33 > 0) {
      request = 60;  // note 60: the map's Esc, the run ends in order
      if (!WaitFor(5, [&] { return ::waitpid(zul33, nullptr, WNOHANG) == zul33; })) {
        ::kill(zul33, SIGKILL);
        ::waitpid(zul33, nullptr, 0);
      }
    }
    if (pedal) jack_client_close(pedal);
    if (listener) jack_client_close(listener);
    if (jackd > 0) {
      ::kill(jackd, SIGTERM);
      ::waitpid(jackd, nullptr, 0);
    }
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

Bench& TheBench() {
  static Bench bench;
  static bool started = bench.Start();
  (void)started;
  return bench;
}

void RunChanges(benchmark::State& state, int minGapMs, int maxGapMs) {
  Bench& b = TheBench();
  if (!b.ok) {
    state.SkipWithError(b.why.c_str());
    return;
  }
  std::mt19937 rng(18);
  std::vector<double> ms;
  int program = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(minGapMs + int(rng() % unsigned(maxGapMs - minGapMs + 1))));
    program = 1 - program;
    int64_t frames = b.Change(program);
    if (frames < 0) {
      state.SkipWithError(b.why.c_str());
      return;
    }
    state.SetIterationTime(double(frames) / Rate);
    ms.push_back(1000.0 * double(frames) / Rate);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["target_ms"] = 1000.0 * (2 * TickSeconds + double(Period) / Rate);
}

void BM_MidiToPresetHeard_IdlePedal(benchmark::State& state) { RunChanges(state, 300, 500); }
void BM_MidiToPresetHeard_QuickSuccession(benchmark::State& state) { RunChanges(state, 0, 150); }

}  // namespace

BENCHMARK(BM_MidiToPresetHeard_IdlePedal)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiToPresetHeard_QuickSuccession)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
