// Live audio as a JACK client: two capture and two playback ports, joined to
// the system's physical ports when there are any. The server's process
// thread renders each period; it never waits on the main loop.
#include <jack/jack.h>

#include <algorithm>

#include "platform/host/audio_live.h"

namespace {

// Buffers for periods up to the largest JACK allows, so a period is always
// rendered whole (the DAC trim and the newest-period mark work per render).
constexpr uint32_t MinBufferFrames = 8192;

// The library's own messages would land in the middle of the full-screen
// console; the back-end reports what matters itself.
void Quiet(const char*) {}

class JackAudio : public LiveAudio {
 public:
  ~JackAudio() override { Stop(); }

  bool Open(const LiveAudioRequest& r, std::string& error) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    client_ = jack_client_open("zul33", JackNoStartServer, &status);
    if (!client_) {
      error = "no JACK server is running";
      return false;
    }
    const char* names[4] = {"in_left", "in_right", "out_left", "out_right"};
    for (int i = 0; i < 4; ++i) {
      unsigned long flags = i < 2 ? JackPortIsInput : JackPortIsOutput;
      ports_[i] = jack_port_register(client_, names[i], JACK_DEFAULT_AUDIO_TYPE, flags, 0);
      if (!ports_[i]) {
        error = "JACK: cannot register the ports";
        return false;
      }
    }
    uint32_t deviceRate = jack_get_sample_rate(client_);
    period_ = jack_get_buffer_size(client_);
    if (!Prepare(deviceRate, r.rateGiven ? r.rate : deviceRate, std::max(period_.load(), MinBufferFrames), error))
      return false;
    jack_set_process_callback(client_, OnProcess, this);
    jack_set_xrun_callback(client_, OnXrun, this);
    jack_set_buffer_size_callback(client_, OnBufferSize, this);
    jack_on_shutdown(client_, OnShutdown, this);
    return true;
  }

  std::string describe() const override {
    std::string what = std::string("jack, client ") + (client_ ? jack_get_client_name(client_) : "?");
    return Details(what, period_, client_ && jack_is_realtime(client_));
  }

  void Start() override {
    if (!client_ || active_ || jack_activate(client_) != 0) return;
    active_ = true;
    Connect(JackPortIsOutput, 0, true);   // the system's capture into our inputs
    Connect(JackPortIsInput, 2, false);   // our outputs to the system's playback
  }

  void Stop() override {
    if (!client_) return;
    if (active_ && !failed()) jack_deactivate(client_);
    active_ = false;
    jack_client_close(client_);
    client_ = nullptr;
  }

 private:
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

  static int OnProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackAudio*>(arg);
    float* buffers[4];
    for (int i = 0; i < 4; ++i) buffers[i] = static_cast<float*>(jack_port_get_buffer(self->ports_[i], frames));
    self->Process(buffers[0], buffers[1], buffers[2], buffers[3], frames);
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

  static void OnShutdown(void* arg) { static_cast<JackAudio*>(arg)->MarkFailed(); }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[4] = {};
  std::atomic<uint32_t> period_{0};
  bool active_ = false;
};

}  // namespace

std::unique_ptr<AudioHost> OpenJackAudio(const LiveAudioRequest& request, std::string& error) {
  auto host = std::make_unique<JackAudio>();
  if (!host->Open(request, error)) return nullptr;
  return host;
}
