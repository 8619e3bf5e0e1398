// The PipeWire layer benchmark's pass-through: a client named "zul33" with
// ports in_left, in_right, out_left and out_right that copies its inputs to
// its outputs, written either on PipeWire's own filter API ("native") or on
// the JACK API ("jack", run with PipeWire's JACK library). It does what
// zul33's back-end does around the machine, so the two can be told apart by
// their round trip, xruns and CPU alone. Ends after SECONDS.
//   pw_pass native|jack PERIOD SECONDS
#include <jack/jack.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Index 0 is left and 1 is right in the name tables and in the port arrays of both variants, so
// channel c of an input goes to channel c of the output.
constexpr int Channels = 2;
const char* const InNames[Channels] = {"in_left", "in_right"};
const char* const OutNames[Channels] = {"out_left", "out_right"};

// Either pointer may be null. Without an output there is nowhere to write; without an input the
// output is cleared, so that it carries silence and not stale samples. For 256 frames, 1024 bytes
// are written.
void Copy(const float* in, float* out, uint32_t frames) {
  if (!out) return;
  if (in) std::memcpy(out, in, frames * sizeof(float));
  else std::memset(out, 0, frames * sizeof(float));
}

// ---- native: a pw_filter ---------------------------------------------------
struct Native {
  pw_main_loop* loop = nullptr;
  pw_filter* filter = nullptr;
  void* in[Channels] = {};
  void* out[Channels] = {};
};
// Both native callbacks are registered with null user data, so they reach the loop and the port
// handles through this global.
Native native;

void OnNativeProcess(void*, spa_io_position* position) {
  // The length comes from the graph's clock in each cycle, since the latency given in RunNative is
  // a request and the graph may run another period.
  uint32_t frames = position->clock.duration;
  for (int c = 0; c < Channels; ++c)
    Copy(static_cast<const float*>(pw_filter_get_dsp_buffer(native.in[c], frames)),
         static_cast<float*>(pw_filter_get_dsp_buffer(native.out[c], frames)), frames);
}

// The main loop dispatches this as an ordinary event and not inside a raw signal handler, so it
// may call the loop's own functions.
void OnNativeAlarm(void*, int) { pw_main_loop_quit(native.loop); }

int RunNative(uint32_t period, unsigned seconds) {
  pw_init(nullptr, nullptr);
  native.loop = pw_main_loop_new(nullptr);
  // Static because the filter keeps a pointer to this table; callbacks not set here stay null.
  static const pw_filter_events events = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.process = OnNativeProcess;
    return e;
  }();
  // A fraction of a second: a PERIOD of 256 gives "256/48000", about 5.3 ms.
  std::string latency = std::to_string(period) + "/48000";
  native.filter = pw_filter_new_simple(pw_main_loop_get_loop(native.loop), "zul33",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                                         PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_LATENCY,
                                                         latency.c_str(), PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr),
                                       &events, nullptr);
  // The ports are added before the filter connects, so the process callback finds each handle
  // filled in.
  for (int c = 0; c < Channels; ++c) {
    native.in[c] = pw_filter_add_port(native.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                      pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                        PW_KEY_PORT_NAME, InNames[c], nullptr),
                                      nullptr, 0);
    native.out[c] = pw_filter_add_port(native.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                       pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                         PW_KEY_PORT_NAME, OutNames[c], nullptr),
                                       nullptr, 0);
  }
  // With this flag the callback runs on the real-time data thread, so OnNativeProcess must not
  // block or allocate.
  if (pw_filter_connect(native.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
    std::fprintf(stderr, "pw_pass: cannot connect the filter\n");
    return 1;
  }
  // The handler must be in place before the alarm is set: an uncaught SIGALRM would kill the
  // process and skip the teardown below.
  pw_loop_add_signal(pw_main_loop_get_loop(native.loop), SIGALRM, OnNativeAlarm, nullptr);
  alarm(seconds);
  pw_main_loop_run(native.loop);
  // The filter runs on the loop, so it is destroyed first.
  pw_filter_destroy(native.filter);
  pw_main_loop_destroy(native.loop);
  pw_deinit();
  return 0;
}

// ---- jack: the JACK API, as zul33's back-end uses it ------------------------
jack_port_t* jackIn[Channels];
jack_port_t* jackOut[Channels];

int OnJackProcess(jack_nframes_t frames, void*) {
  for (int c = 0; c < Channels; ++c)
    Copy(static_cast<const float*>(jack_port_get_buffer(jackIn[c], frames)),
         static_cast<float*>(jack_port_get_buffer(jackOut[c], frames)), frames);
  // A non-zero result would make JACK drop the client from the graph.
  return 0;
}

int RunJack(uint32_t period, unsigned seconds) {
  // PipeWire's JACK library takes the period from the environment, so the variable must be set
  // before the client opens.
  std::string latency = std::to_string(period) + "/48000";
  ::setenv("PIPEWIRE_LATENCY", latency.c_str(), 1);
  jack_status_t status{};
  // With JackNoStartServer the open fails when no server is running, where it could otherwise
  // start one.
  jack_client_t* client = jack_client_open("zul33", JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "pw_pass: no server\n");
    return 1;
  }
  for (int c = 0; c < Channels; ++c) {
    jackIn[c] = jack_port_register(client, InNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jackOut[c] = jack_port_register(client, OutNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  // The callback and ports are set up before activation, because cycles may begin as soon as the
  // client is active.
  jack_set_process_callback(client, OnJackProcess, nullptr);
  if (jack_activate(client) != 0) return 1;
  // JACK calls OnJackProcess on its own thread, so this one only has to wait.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is compared only when it exists. Wrong usage exits with
  // 2, a failed setup with 1.
  if (argc != 4 || (std::strcmp(argv[1], "native") != 0 && std::strcmp(argv[1], "jack") != 0)) {
    std::fprintf(stderr, "usage: pw_pass native|jack PERIOD SECONDS\n");
    return 2;
  }
  uint32_t period = uint32_t(std::atoi(argv[2]));
  unsigned seconds = unsigned(std::atoi(argv[3]));
  return std::strcmp(argv[1], "native") == 0 ? RunNative(period, seconds) : RunJack(period, seconds);
}
