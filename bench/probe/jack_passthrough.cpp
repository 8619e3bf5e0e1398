// The control of the live benchmarks: a bare JACK client that copies its
// two inputs to its two outputs in the process callback and does nothing
// else. It joins the system's ports as zul33 does and runs until SIGTERM.
//   jack_passthrough SERVER NAME
#include <jack/jack.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

jack_port_t* ports[4];  // in_left, in_right, out_left, out_right
volatile std::sig_atomic_t stop = 0;

int OnProcess(jack_nframes_t frames, void*) {
  for (int i = 0; i < 2; ++i) {
    auto* in = static_cast<const float*>(jack_port_get_buffer(ports[i], frames));
    auto* out = static_cast<float*>(jack_port_get_buffer(ports[i + 2], frames));
    std::memcpy(out, in, frames * sizeof(float));
  }
  return 0;
}

void OnSignal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jack_passthrough SERVER NAME\n");
    return 2;
  }
  jack_status_t status{};
  jack_client_t* client =
      jack_client_open(argv[2], jack_options_t(JackNoStartServer | JackServerName | JackUseExactName), &status, argv[1]);
  if (!client) {
    std::fprintf(stderr, "jack_passthrough: no server %s (status 0x%x)\n", argv[1], unsigned(status));
    return 1;
  }
  const char* names[4] = {"in_left", "in_right", "out_left", "out_right"};
  for (int i = 0; i < 4; ++i) {
    ports[i] = jack_port_register(client, names[i], JACK_DEFAULT_AUDIO_TYPE, i < 2 ? JackPortIsInput : JackPortIsOutput, 0);
    if (!ports[i]) return 1;
  }
  jack_set_process_callback(client, OnProcess, nullptr);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  if (jack_activate(client) != 0) return 1;
  const char** capture = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
  const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  for (int i = 0; i < 2; ++i) {
    if (capture && capture[i]) jack_connect(client, capture[i], jack_port_name(ports[i]));
    if (playback && playback[i]) jack_connect(client, jack_port_name(ports[i + 2]), playback[i]);
  }
  jack_free(capture);
  jack_free(playback);
  while (!stop) ::usleep(50000);
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}
