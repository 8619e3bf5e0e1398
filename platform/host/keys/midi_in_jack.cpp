// JACK MIDI input port and its ring.
#include "platform/host/keys/midi_in_jack.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/host/audio/jack_answer.h"
#include "platform/host/audio/live_libraries.h"

namespace {

constexpr size_t RingBytes = 16384;
constexpr size_t LargestEvent = 1024;  // longer events (system exclusive) are not for us
// A server that is stopped answers no request: the own client's start and
// end run on threads of their own; the end is waited for this long.
constexpr auto StopAnswerLimit = std::chrono::seconds(2);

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

void JoinSourcesTo(jack_client_t* client, jack_port_t* ours) {
  const char** sources = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
  if (!sources) return;
  for (int i = 0; sources[i]; ++i) jack_connect(client, sources[i], jack_port_name(ours));
  jack_free(sources);
}

// What the own client's start on its thread came to.
struct OwnStart {
  std::atomic<bool> done{false};
  jack_client_t* client = nullptr;
  std::string error;
};

// Opens the own client with its port, activates it and joins the sources;
// on failure nothing is left open.
void OpenOwnClient(OwnStart& start) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("zul33", JackNoStartServer, &status);
  if (!client) {
    start.error = "--midi-in=jack: no JACK server is running";
    return;
  }
  jack_set_process_callback(client, OwnProcess, nullptr);
  jack_port_t* p = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!p) {
    start.error = "--midi-in=jack: cannot register the MIDI port midi_in";
    jack_client_close(client);
    return;
  }
  port = p;  // events count from the first cycle on
  if (jack_activate(client) != 0) {
    start.error = "--midi-in=jack: cannot activate the JACK client";
    port = nullptr;
    jack_client_close(client);
    return;
  }
  JoinSourcesTo(client, p);
  start.client = client;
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
  JoinSourcesTo(client, ours);
}

void JackMidiInDetach() {
  port = nullptr;
  portClient = nullptr;
}

bool JackMidiInStart(std::string& error, bool (*giveUp)()) {
  if (!wanted || port.load()) return true;
  if (!LoadJackLibrary(error)) {
    error = "--midi-in=jack: " + error;
    return false;
  }
  if (!MakeRing(error)) return false;
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  // Left to the thread when it does not answer: a thread still inside the
  // library keeps what it works on.
  auto start = std::make_shared<OwnStart>();
  std::thread([start] {
    OpenOwnClient(*start);
    start->done.store(true, std::memory_order_release);
  }).detach();
  bool gaveUp = false;
  if (!AwaitJackAnswer(start->done, JackAnswerLimit, giveUp, error, gaveUp)) {
    error = "--midi-in=jack: " + error;
    return false;
  }
  if (!start->client) {
    error = start->error;
    return false;
  }
  ownClient = start->client;
  portClient = ownClient;
  return true;
}

void JackMidiInStop() {
  if (ownClient) {
    JackMidiInDetach();
    // A stopped server would hold the end for ever: the close is waited for
    // a while, then left to its thread.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread([client = ownClient, closed] {
      jack_deactivate(client);
      jack_client_close(client);
      closed->store(true, std::memory_order_release);
    }).detach();
    std::string unanswered;
    bool gaveUp = false;
    AwaitJackAnswer(*closed, StopAnswerLimit, {}, unanswered, gaveUp);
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
