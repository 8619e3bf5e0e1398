// JACK MIDI input port and its ring.
#include "platform/host/keys/midi_in_jack.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/audio/live_libraries.h"

namespace {

constexpr size_t RingBytes = 16384;
constexpr size_t LargestEvent = 1024;  // longer events (system exclusive) are not for us

bool wanted = false;
std::atomic<jack_port_t*> port{nullptr};
jack_client_t* portClient = nullptr;
jack_client_t* ownClient = nullptr;
jack_ringbuffer_t* ring = nullptr;
int wakePipe[2] = {-1, -1};

void Quiet(const char*) {}

bool MakeRing(std::string& error) {
  if (!ring) ring = jack_ringbuffer_create(RingBytes);
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  if (!ring || wakePipe[0] < 0) {
    error = "JACK MIDI: cannot set up the input ring";
    return false;
  }
  return true;
}

int OwnProcess(jack_nframes_t frames, void*) {
  JackMidiInProcess(frames);
  return 0;
}

}  // namespace

void JackMidiInRequest(bool want) { wanted = want; }

bool JackMidiInAttach(jack_client_t* client, std::string& error) {
  if (!wanted) return true;
  if (!MakeRing(error)) return false;
  jack_port_t* p = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!p) {
    error = "JACK: cannot register the MIDI port midi_in";
    return false;
  }
  portClient = client;
  port = p;
  return true;
}

void JackMidiInProcess(jack_nframes_t frames) {
  jack_port_t* p = port.load(std::memory_order_acquire);
  if (!p || !ring) return;
  void* buffer = jack_port_get_buffer(p, frames);
  uint32_t count = jack_midi_get_event_count(buffer);
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > LargestEvent) continue;
    if (jack_ringbuffer_write_space(ring) < event.size) break;  // full: the rest of the cycle is dropped whole
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(event.buffer), event.size);
    any = true;
  }
  if (any) {
    char wake = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &wake, 1);  // a full pipe is already awake
  }
}

void JackMidiInJoinSources(jack_client_t* client) {
  jack_port_t* ours = port.load();
  if (!ours || client != portClient) return;
  const char** sources = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
  if (!sources) return;
  for (int i = 0; sources[i]; ++i) jack_connect(client, sources[i], jack_port_name(ours));
  jack_free(sources);
}

void JackMidiInDetach() {
  port = nullptr;
  portClient = nullptr;
}

bool JackMidiInStart(std::string& error) {
  if (!wanted) return true;
  if (!port.load()) {
    if (!LoadJackLibrary(error)) {
      error = "--midi-in=jack: " + error;
      return false;
    }
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    ownClient = jack_client_open("zul33", JackNoStartServer, &status);
    if (!ownClient) {
      error = "--midi-in=jack: no JACK server is running";
      return false;
    }
    jack_set_process_callback(ownClient, OwnProcess, nullptr);
    if (!JackMidiInAttach(ownClient, error)) return false;
    if (jack_activate(ownClient) != 0) {
      error = "--midi-in=jack: cannot activate the JACK client";
      return false;
    }
    JackMidiInJoinSources(ownClient);
  }
  return true;
}

void JackMidiInStop() {
  if (ownClient) {
    jack_deactivate(ownClient);
    JackMidiInDetach();
    jack_client_close(ownClient);
    ownClient = nullptr;
  }
  wanted = false;
}

int JackMidiInWakeFd() { return wakePipe[0]; }

size_t JackMidiInRead(uint8_t* out, size_t max) {
  char drain[64];
  while (::read(wakePipe[0], drain, sizeof drain) > 0) {
  }
  if (!ring) return 0;
  return jack_ringbuffer_read(ring, reinterpret_cast<char*>(out), max);
}
