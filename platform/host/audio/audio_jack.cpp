// Live audio as a JACK client: two capture and two playback ports, joined to
// the system's physical ports when there are any. The server's process
// thread renders each period: by default the main loop answers it within the
// same cycle (the process callback waits for it, bounded), else one period
// later. The ports report that latency to the server. When the server goes
// away, or stops running cycles (stopped, hung), the machine runs on the
// wall clock: the client comes back, ports and connections as at the start,
// once a server runs again, and a stalled server has its periods back once
// it cycles again. Every refusal of the server is named: the status bits of
// an open, the port, the activation, each connection.
#include <jack/jack.h>
#include <jack/thread.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/audio/audio_live.h"
#include "platform/host/audio/jack_answer.h"
#include "platform/host/audio/live_libraries.h"
#include "platform/host/audio/pipewire_jack.h"
#include "platform/host/keys/midi_in_jack.h"

namespace {

// Buffers for periods up to the largest JACK allows, so a period is always
// rendered whole (the DAC trim and the newest-period mark work per render).
constexpr uint32_t MinBufferFrames = 8192;
// What the two resamplers add to the round trip with --rate, in device
// frames: the playback cushion and their filters' delay (91 measured from
// 32 kHz to 48 kHz and back).
constexpr uint32_t ResamplingFrames = 91;
constexpr auto WatchInterval = std::chrono::milliseconds(50);
constexpr auto ReconnectInterval = std::chrono::seconds(1);
// No cycle for this long, or for StallPeriods periods if that is longer, is
// a stall: the wall clock takes the periods over.
constexpr auto StallTime = std::chrono::milliseconds(500);
constexpr uint32_t StallPeriods = 20;
// How long the start waits for a server that does not answer (stopped).
// How long PipeWire may take to move the graph to the period asked for.
constexpr auto PeriodSettleTime = std::chrono::seconds(2);

// The client's ports, in the order of JackAudio::ports_.
struct PortSpec {
  const char* name;
  const char* type;
  unsigned long flags;
};
constexpr PortSpec Ports[] = {
    {"in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
    {"in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
    {"out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
    {"out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
};
constexpr int PortCount = int(sizeof Ports / sizeof Ports[0]);
enum PortIndex { InLeft, InRight, OutLeft, OutRight };

// The library's own messages would land in the middle of the full-screen
// console; the back-end reports what matters itself.
void Quiet(const char*) {}

std::string StatusBits(jack_status_t status) {
  char bits[16];
  std::snprintf(bits, sizeof bits, "0x%x", unsigned(status));
  return bits;
}

// What the status bits of a failed open say, for the error line.
std::string OpenFailure(jack_status_t status) {
  std::string code = " (status " + StatusBits(status) + ")";
  if (status & JackServerFailed) return "no JACK server is running" + code;
  if (status & JackVersionError) return "the JACK server speaks another protocol version" + code;
  if (status & JackShmFailure) return "cannot reach the JACK server's shared memory" + code;
  if (status & JackServerError) return "the JACK server refused the client (its client table full?)" + code;
  if (status & JackInitFailure) return "the JACK client did not initialise" + code;
  if (status & JackNameNotUnique) return "the JACK client name zul33 is taken" + code;
  if (status & JackInvalidOption) return "the JACK server rejected the open's options" + code;
  return "the JACK server refused the client" + code;
}

std::string ErrorCode(int code) {
  if (code > 0) return std::strerror(code);
  return "error " + std::to_string(code);
}

class JackAudio : public LiveAudio {
 public:
  ~JackAudio() override { Stop(); }

  // The open runs on a thread of its own: a server that is stopped never
  // answers, and the start must still end (a signal, a time limit). False
  // with `unanswered` when that thread is still waiting: the object is then
  // the thread's and must not be destroyed.
  bool Open(const LiveAudioRequest& r, std::string& error, bool& unanswered, bool& gaveUp) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    request_ = r;
    onPipeWire_ = OnPipeWireJackLayer();
    SetLatencyMode(r.sameCycle);
    SetPeriodHandler(r.periodHandler);
    auto answer = std::make_shared<Answer>();
    std::thread([this, answer] {
      answer->ok = OpenClient(answer->error);
      if (!answer->ok) CloseClient();
      answer->done.store(true, std::memory_order_release);
    }).detach();
    if (!Await(*answer, error, gaveUp)) {
      unanswered = true;
      return false;
    }
    error = answer->error;
    return answer->ok;
  }

  // What a call on a thread of its own answered.
  struct Answer {
    std::atomic<bool> done{false};
    bool ok = false;
    int code = 0;
    std::string error;
  };

  bool Await(const Answer& answer, std::string& error, bool& gaveUp) const {
    return AwaitJackAnswer(answer.done, JackAnswerLimit, request_.giveUp, error, gaveUp);
  }

  std::string describe() const override {
    std::string text = Details(ServerLabel() + ", client " + clientName_, period_);
    if (std::string failed = Unconnected(); !failed.empty()) text += "; not connected: " + failed;
    return text;
  }
  uint32_t period() const override { return period_; }
  bool periodIsServers() const override { return !onPipeWire_; }

  std::string Unconnected() const override {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    return unconnected_;
  }

  bool Start(std::string& error) override {
    if (!client_ || watching_) return true;
    // The activation waits for the server too: on a thread, bounded.
    auto answer = std::make_shared<Answer>();
    std::thread([client = client_, answer] {
      answer->code = jack_activate(client);
      answer->done.store(true, std::memory_order_release);
    }).detach();
    bool gaveUp = false;
    if (!Await(*answer, error, gaveUp)) {
      AbandonClient();  // the thread still waits inside the library with it
      return false;
    }
    if (!Activated(answer->code, error)) {
      CloseClient();
      return false;
    }
    if (onPipeWire_) SettlePeriod();
    // The server's xruns and the watcher put a main loop that runs long back
    // below the audio thread: it may run above it.
    SettlePriorities(ProcessThreadPriority(), true);
    // On a JACK server the process callback runs the loop's periods itself
    // (PipeWire's layer keeps the hand-over between the two threads).
    AllowLoopOnAudioThread(!onPipeWire_);
    watching_ = true;
    watcher_ = std::thread([this] { Watch(); });
    return true;
  }

  void Stop() override {
    watching_ = false;
    if (watcher_.joinable()) watcher_.join();
    // A stalled server answers no request: its client is left to it, to be
    // dropped when it runs again, rather than waited for.
    if (stalled()) AbandonClient();
    CloseClient();
    LowerMainThread();
  }

 private:
  // A client with its ports and callbacks, its buffers sized; not active.
  bool OpenClient(std::string& error) {
    jack_status_t status{};
    client_ = jack_client_open("zul33", JackNoStartServer, &status);
    if (!client_) {
      error = onPipeWire_ ? "PipeWire does not answer through its JACK library (status " + StatusBits(status) + ")"
                          : OpenFailure(status);
      return false;
    }
    clientName_ = jack_get_client_name(client_);
    for (int i = 0; i < PortCount; ++i) {
      ports_[i] = jack_port_register(client_, Ports[i].name, Ports[i].type, Ports[i].flags, 0);
      if (!ports_[i]) {
        error = "the JACK server refused the port " + clientName_ + ":" + Ports[i].name +
                " (its port limit reached? jackd -p)";
        return false;
      }
    }
    if (!JackMidiInAttach(client_, error)) return false;
    uint32_t deviceRate = jack_get_sample_rate(client_);
    period_ = jack_get_buffer_size(client_);
    if (!onPipeWire_) AskServerPeriod();
    if (!machineRateSet_) machineRate_ = request_.rateGiven ? request_.rate : deviceRate;
    machineRateSet_ = true;
    if (!Prepare(deviceRate, machineRate_, std::max(period_.load(), MinBufferFrames), error)) return false;
    jack_set_process_callback(client_, OnProcess, this);
    jack_set_xrun_callback(client_, OnXrun, this);
    jack_set_buffer_size_callback(client_, OnBufferSize, this);
    jack_set_latency_callback(client_, OnLatency, this);
    jack_on_shutdown(client_, OnShutdown, this);
    return true;
  }

  // On a JACK server, --period asks for a new period, which every client of
  // the server then runs at. (On PipeWire the node latency asks for it.)
  void AskServerPeriod() {
    if (request_.period == 0 || request_.period == period_) return;
    periodRefused_ = jack_set_buffer_size(client_, request_.period) != 0;
    period_ = jack_get_buffer_size(client_);
    periodRefused_ = periodRefused_ || period_ != request_.period;
  }

  // PipeWire moves the graph to the node latency asked for once the client
  // runs: the period reported is the one its cycles settle on. The wait is
  // bounded: below PipeWire's smallest quantum the period asked for never
  // comes.
  void SettlePeriod() {
    uint32_t asked = AskedPipeWirePeriod(deviceRate_);
    auto end = std::chrono::steady_clock::now() + PeriodSettleTime;
    while (asked != 0 && (period_ != asked || cycleFrames_ != asked) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The server joined, and who set its period.
  std::string ServerLabel() const {
    if (onPipeWire_) {
      const char* latency = std::getenv("PIPEWIRE_LATENCY");
      return std::string("pipewire (PipeWire's JACK layer") + (latency ? ", node latency " + std::string(latency) : "") + ")";
    }
    if (request_.period == 0) return "jack (JACK server, its own period)";
    if (periodRefused_) return "jack (JACK server, which kept its period against --period=" + std::to_string(request_.period) + ")";
    return "jack (JACK server, period set by --period for all its clients)";
  }

  // The real-time priority the server's process thread in this client got
  // (0: none), as the thread has it rather than as asked for.
  int ProcessThreadPriority() const {
    if (!jack_is_realtime(client_)) return 0;
    int policy = 0;
    sched_param param{};
    if (::pthread_getschedparam(jack_client_thread_id(client_), &policy, &param) != 0) return 0;
    policy &= ~SCHED_RESET_ON_FORK;  // PipeWire's threads carry it
    return policy == SCHED_FIFO || policy == SCHED_RR ? param.sched_priority : 0;
  }

  bool Activate(std::string& error) {
    shutDown_ = false;
    return Activated(jack_activate(client_), error);
  }

  // After jack_activate answered `code`: the connections.
  bool Activated(int code, std::string& error) {
    if (code != 0) {
      error = "the JACK server refused to activate the client " + clientName_ + " (" + ErrorCode(code) + ")";
      return false;
    }
    active_ = true;
    std::string failed;
    Connect(JackPortIsOutput, InLeft, true, failed);   // the system's capture into our inputs
    Connect(JackPortIsInput, OutLeft, false, failed);  // our outputs to the system's playback
    JackMidiInJoinSources(client_);                    // the physical MIDI sources into midi_in, if it is ours
    std::lock_guard<std::mutex> lock(connectionsLock_);
    unconnected_ = failed;
    return true;
  }

  void CloseClient() {
    if (!client_) return;
    if (active_ && !shutDown_) jack_deactivate(client_);
    active_ = false;
    JackMidiInDetach();
    jack_client_close(client_);
    client_ = nullptr;
  }

  // Forgets the client without a word to the server.
  void AbandonClient() {
    JackMidiInDetach();
    client_ = nullptr;
    active_ = false;
  }

  // Joins our two ports of one direction to the first two physical ports of
  // the other; each join that fails is added to `failed`.
  void Connect(unsigned long direction, int firstPort, bool intoUs, std::string& failed) {
    const char** system = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    if (!system) return;
    for (int i = 0; i < 2 && system[i]; ++i) {
      const char* ours = jack_port_name(ports_[firstPort + i]);
      const char* from = intoUs ? system[i] : ours;
      const char* to = intoUs ? ours : system[i];
      int code = jack_connect(client_, from, to);
      if (code == 0 || code == EEXIST) continue;
      if (!failed.empty()) failed += ", ";
      failed.append(from).append(" > ").append(to).append(" (").append(ErrorCode(code)).append(")");
    }
    jack_free(system);
  }

  std::chrono::nanoseconds StallLimit() const {
    auto periods = std::chrono::nanoseconds(uint64_t(StallPeriods) * period_.load() * 1000000000ull / deviceRate_);
    return std::max<std::chrono::nanoseconds>(StallTime, periods);
  }

  // The watcher: idle while the server cycles. A server that stops cycling
  // has its periods run on the wall clock until it cycles again; once it is
  // gone, the same, with a try to come back once a second.
  void Watch() {
    uint64_t seen = DeviceCycles();
    auto lastCycle = std::chrono::steady_clock::now();
    while (watching_) {
      std::this_thread::sleep_for(WatchInterval);
      WatchMainLoop();
      auto now = std::chrono::steady_clock::now();
      if (shutDown_) {
        RunWhileLost();
      } else if (DeviceCycles() != seen) {
        seen = DeviceCycles();
        lastCycle = now;
        continue;
      } else if (now - lastCycle >= StallLimit()) {
        RunWhileStalled(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastCycle).count()));
      } else {
        continue;
      }
      seen = DeviceCycles();
      lastCycle = std::chrono::steady_clock::now();
    }
  }

  void RunWhileStalled(uint64_t sinceNanos) {
    TakeOverFromDevice();
    MarkStalled(true, sinceNanos);
    Notice("the JACK server runs no cycles; the machine runs on the wall clock until it does");
    RunOnWallClock(period_, false, [&] { return watching_ && !shutDown_ && !DeviceCycledSinceTakeOver(); });
    if (shutDown_) {
      MarkServerLost(true);  // the same outage goes on
    } else if (watching_) {
      Notice("the JACK server runs cycles again");
    }
    // At the end of the run a server still stalled stays marked, so that
    // Stop leaves its client alone.
    if (watching_ || DeviceCycledSinceTakeOver()) MarkStalled(false);
    GiveBackToDevice();
  }

  void RunWhileLost() {
    if (!serverLost()) {
      MarkServerLost(true);
      Notice(std::string(LiveServerNoun()) +
             " is gone; the machine runs on the wall clock and looks for a server once a second");
    }
    CloseClient();
    auto lastTry = std::chrono::steady_clock::now();
    RunOnWallClock(period_, false, [&] {
      if (!watching_) return false;
      if (std::chrono::steady_clock::now() - lastTry < ReconnectInterval) return true;
      lastTry = std::chrono::steady_clock::now();
      return !Reconnect();
    });
  }

  bool Reconnect() {
    std::string error;
    if (!OpenClient(error) || !Activate(error)) {
      CloseClient();
      return false;
    }
    MarkServerLost(false);
    Notice(std::string(LiveServerNoun()) + " is back; ports and connections restored");
    return true;
  }

  void Notice(const std::string& text) const {
    if (request_.notices) std::fprintf(stderr, "Audio: %s\n", text.c_str());
  }

  // What the client adds between its inputs and its outputs, in frames.
  jack_nframes_t AddedLatency() const {
    jack_nframes_t added = sameCycle() ? 0 : period_.load();
    if (deviceRate_ != machineRate_) added += ResamplingFrames;
    return added;
  }

  // Capture: our outputs carry what reached our inputs, that much later.
  // Playback: our inputs are that much further from the playback ports.
  void SetLatencies(jack_latency_callback_mode_t mode) {
    static constexpr int Inputs[] = {InLeft, InRight}, Outputs[] = {OutLeft, OutRight};
    bool capture = mode == JackCaptureLatency;
    const int* from = capture ? Inputs : Outputs;
    const int* to = capture ? Outputs : Inputs;
    jack_latency_range_t range;
    jack_port_get_latency_range(ports_[from[0]], mode, &range);
    jack_latency_range_t other;
    jack_port_get_latency_range(ports_[from[1]], mode, &other);
    range.min = std::min(range.min, other.min) + AddedLatency();
    range.max = std::max(range.max, other.max) + AddedLatency();
    for (int i = 0; i < 2; ++i) jack_port_set_latency_range(ports_[to[i]], mode, &range);
  }

  static int OnProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackAudio*>(arg);
    float* buffers[PortCount];
    for (int i = 0; i < PortCount; ++i) buffers[i] = static_cast<float*>(jack_port_get_buffer(self->ports_[i], frames));
    self->cycleFrames_.store(frames, std::memory_order_relaxed);
    JackMidiInProcess(frames);  // the cycle's MIDI events to the key reader
    if (!self->BeginDeviceCycle()) {
      // The wall clock still has the periods after a stall: silence, once.
      std::memset(buffers[OutLeft], 0, frames * sizeof(float));
      std::memset(buffers[OutRight], 0, frames * sizeof(float));
      return 0;
    }
    self->Process(buffers[InLeft], buffers[InRight], buffers[OutLeft], buffers[OutRight], frames, true);
    self->EndDeviceCycle();
    return 0;
  }

  // On a thread of the library's, not the process thread: an xrun may be
  // the main loop's, running long above the audio thread.
  static int OnXrun(void* arg) {
    auto* self = static_cast<JackAudio*>(arg);
    self->CountXrun();
    self->PutMainLoopBelow();
    return 0;
  }

  static int OnBufferSize(jack_nframes_t frames, void* arg) {
    static_cast<JackAudio*>(arg)->period_ = frames;  // longer periods are rendered in slices
    return 0;
  }

  static void OnLatency(jack_latency_callback_mode_t mode, void* arg) { static_cast<JackAudio*>(arg)->SetLatencies(mode); }

  // On a thread of the library's: only a mark for the watcher.
  static void OnShutdown(void* arg) { static_cast<JackAudio*>(arg)->shutDown_ = true; }

  LiveAudioRequest request_;
  jack_client_t* client_ = nullptr;
  std::string clientName_;
  jack_port_t* ports_[PortCount] = {};
  std::atomic<uint32_t> period_{0};
  std::atomic<uint32_t> cycleFrames_{0};  // frames of the latest cycle
  bool machineRateSet_ = false;
  bool onPipeWire_ = false;
  bool periodRefused_ = false;
  bool active_ = false;
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> watching_{false};
  std::thread watcher_;
  mutable std::mutex connectionsLock_;
  std::string unconnected_;
};

}  // namespace

std::unique_ptr<AudioHost> OpenJackAudio(const LiveAudioRequest& request, std::string& error, bool& gaveUp) {
  gaveUp = false;
  if (!LoadJackLibrary(error)) return nullptr;
  auto host = std::make_unique<JackAudio>();
  bool unanswered = false;
  if (host->Open(request, error, unanswered, gaveUp)) return host;
  // The open's thread still waits inside the library and owns the client:
  // the object stays with it (the process ends soon after).
  if (unanswered) static_cast<void>(host.release());
  return nullptr;
}
