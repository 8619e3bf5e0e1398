// Live audio as a JACK client: two capture and two playback ports, joined to
// the system's physical ports when there are any. The server's process
// thread renders each period: by default the main loop answers it within the
// same cycle (the process callback waits for it, bounded), else one period
// later. The ports report that latency to the server. When the server goes
// away the machine runs on the wall clock, and the client comes back, ports
// and connections as at the start, once a server runs again.
#include <jack/jack.h>
#include <jack/thread.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/host/audio/audio_live.h"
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

class JackAudio : public LiveAudio {
 public:
  ~JackAudio() override { Stop(); }

  bool Open(const LiveAudioRequest& r, std::string& error) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    request_ = r;
    onPipeWire_ = OnPipeWireJackLayer();
    SetLatencyMode(r.sameCycle);
    SetPeriodHandler(r.periodHandler);
    if (!OpenClient(error)) {
      CloseClient();
      return false;
    }
    return true;
  }

  std::string describe() const override { return Details(ServerLabel() + ", client " + clientName_, period_); }
  uint32_t period() const override { return period_; }
  bool periodIsServers() const override { return !onPipeWire_; }

  void Start() override {
    if (!client_ || watching_) return;
    if (!Activate()) return;
    if (onPipeWire_) SettlePeriod();
    SettlePriorities(ProcessThreadPriority());
    watching_ = true;
    watcher_ = std::thread([this] { Watch(); });
  }

  void Stop() override {
    watching_ = false;
    if (watcher_.joinable()) watcher_.join();
    CloseClient();
    LowerMainThread();
  }

 private:
  // A client with its ports and callbacks, its buffers sized; not active.
  bool OpenClient(std::string& error) {
    jack_status_t status{};
    client_ = jack_client_open("zul33", JackNoStartServer, &status);
    if (!client_) {
      error = onPipeWire_ ? "PipeWire does not answer through its JACK library" : "no JACK server is running";
      return false;
    }
    clientName_ = jack_get_client_name(client_);
    for (int i = 0; i < PortCount; ++i) {
      ports_[i] = jack_port_register(client_, Ports[i].name, Ports[i].type, Ports[i].flags, 0);
      if (!ports_[i]) {
        error = "JACK: cannot register the ports";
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

  bool Activate() {
    shutDown_ = false;
    if (jack_activate(client_) != 0) return false;
    active_ = true;
    Connect(JackPortIsOutput, InLeft, true);   // the system's capture into our inputs
    Connect(JackPortIsInput, OutLeft, false);  // our outputs to the system's playback
    JackMidiInJoinSources(client_);            // the physical MIDI sources into midi_in, if it is ours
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

  void Connect(unsigned long direction, int firstPort, bool intoUs) {
    const char** system = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    if (!system) return;
    for (int i = 0; i < 2 && system[i]; ++i) {
      const char* ours = jack_port_name(ports_[firstPort + i]);
      if (intoUs) {
        jack_connect(client_, system[i], ours);
      } else {
        jack_connect(client_, ours, system[i]);
      }
    }
    jack_free(system);
  }

  // The watcher: idle while the server runs; once it is gone, the machine's
  // periods on the wall clock and a try to come back once a second.
  void Watch() {
    while (watching_) {
      std::this_thread::sleep_for(WatchInterval);
      if (!shutDown_) continue;
      MarkServerLost(true);
      Notice(std::string(LiveServerNoun()) + " is gone; the machine runs on the wall clock and looks for a server once a second");
      CloseClient();
      auto lastTry = std::chrono::steady_clock::now();
      RunOnWallClock(period_, false, [&] {
        if (!watching_) return false;
        if (std::chrono::steady_clock::now() - lastTry < ReconnectInterval) return true;
        lastTry = std::chrono::steady_clock::now();
        return !Reconnect();
      });
    }
  }

  bool Reconnect() {
    std::string error;
    if (!OpenClient(error) || !Activate()) {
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
    self->Process(buffers[InLeft], buffers[InRight], buffers[OutLeft], buffers[OutRight], frames);
    return 0;
  }

  static int OnXrun(void* arg) {
    static_cast<JackAudio*>(arg)->CountXrun();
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
};

}  // namespace

std::unique_ptr<AudioHost> OpenJackAudio(const LiveAudioRequest& request, std::string& error) {
  auto host = std::make_unique<JackAudio>();
  if (!host->Open(request, error)) return nullptr;
  return host;
}
