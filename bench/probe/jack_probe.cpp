// The live-load benchmark's probe: two JACK clients in one process. "source"
// plays noise on 8-bit levels into zul33:in_left (and straight into the
// sink's "ref"); "sink" records zul33:out_left beside it. After the run each
// period of the recording is judged: wrong when any sample differs from the
// reference at the round trip's delay, found at the start. Server xruns are
// noted where they fell, so that the wrong periods they explain (within 8
// periods) are told from the rest.
//   jack_probe SERVER SECONDS [IN_PORT OUT_PORT]
// (the client under test's ports, zul33:in_left and zul33:out_left unless
// given; on PipeWire's JACK library, SERVER is its remote name, pipewire-0)
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int XrunReach = 8;          // periods either side of a server xrun that it explains
constexpr int XrunOwn = 1;            // periods either side that the xrun itself spoils
constexpr float Tolerance = 1.5f / 128;
constexpr int MaxDelayPeriods = 4;

struct Probe {
  jack_client_t* source = nullptr;
  jack_client_t* sink = nullptr;
  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* ref = nullptr;
  uint32_t seed = 12345;
  std::vector<float> rec, refRec;
  std::atomic<size_t> recorded{0};
  std::atomic<bool> recording{false};
  std::vector<size_t> xrunsAt;  // recorded frames when each xrun was reported
  std::atomic<int> xruns{0};
  std::atomic<uint32_t> cycle{0};  // frames of the last cycle: the period the graph runs at
};

Probe probe;

float Noise() {
  probe.seed = probe.seed * 1664525u + 1013904223u;
  int level = int(probe.seed >> 24) - 128;  // an 8-bit level, so the round trip is exact
  return float(level) / 128.0f * 0.9f;
}

int OnSource(jack_nframes_t frames, void*) {
  auto* out = static_cast<float*>(jack_port_get_buffer(probe.out, frames));
  for (jack_nframes_t i = 0; i < frames; ++i) out[i] = std::round(Noise() * 128.0f) / 128.0f;
  return 0;
}

int OnSink(jack_nframes_t frames, void*) {
  auto* in = static_cast<const float*>(jack_port_get_buffer(probe.in, frames));
  auto* ref = static_cast<const float*>(jack_port_get_buffer(probe.ref, frames));
  probe.cycle = frames;
  if (!probe.recording) return 0;
  size_t n = probe.recorded.load();
  for (jack_nframes_t i = 0; i < frames && n < probe.rec.size(); ++i, ++n) {
    probe.rec[n] = in[i];
    probe.refRec[n] = ref[i];
  }
  probe.recorded = n;
  return 0;
}

int OnXrun(void*) {
  if (probe.recording && probe.xrunsAt.size() < probe.xrunsAt.capacity()) probe.xrunsAt.push_back(probe.recorded.load());
  probe.xruns.fetch_add(1);
  return 0;
}

jack_client_t* Open(const char* server, const char* name) {
  jack_status_t status{};
  return jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status, server);
}

// The delay (in frames) at which the recording matches the reference best.
size_t FindDelay(size_t frames, uint32_t period) {
  size_t best = 0, bestWrong = frames + 1;
  for (size_t d = 0; d <= size_t(MaxDelayPeriods) * period; ++d) {
    size_t wrong = 0;
    for (size_t i = d; i < frames; ++i) wrong += std::fabs(probe.rec[i] - probe.refRec[i - d]) > Tolerance;
    if (wrong < bestWrong) best = d, bestWrong = wrong;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: jack_probe SERVER SECONDS [IN_PORT OUT_PORT]\n");
    return 2;
  }
  const char* server = argv[1];
  double seconds = std::atof(argv[2]);
  const char* theirIn = argc == 5 ? argv[3] : "zul33:in_left";
  const char* theirOut = argc == 5 ? argv[4] : "zul33:out_left";
  probe.source = Open(server, "source");
  probe.sink = Open(server, "sink");
  if (!probe.source || !probe.sink) {
    std::fprintf(stderr, "jack_probe: no server %s\n", server);
    return 1;
  }
  uint32_t rate = jack_get_sample_rate(probe.sink);
  size_t frames = size_t(seconds * rate);
  probe.rec.assign(frames, 0.0f);
  probe.refRec.assign(frames, 0.0f);
  probe.xrunsAt.reserve(100000);
  probe.out = jack_port_register(probe.source, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  probe.in = jack_port_register(probe.sink, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  probe.ref = jack_port_register(probe.sink, "ref", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(probe.source, OnSource, nullptr);
  jack_set_process_callback(probe.sink, OnSink, nullptr);
  jack_set_xrun_callback(probe.sink, OnXrun, nullptr);
  if (jack_activate(probe.source) != 0 || jack_activate(probe.sink) != 0) return 1;
  std::string sourceOut = std::string(jack_get_client_name(probe.source)) + ":out";
  std::string sinkIn = std::string(jack_get_client_name(probe.sink)) + ":in";
  std::string sinkRef = std::string(jack_get_client_name(probe.sink)) + ":ref";
  bool joined = false;
  for (int i = 0; i < 400 && !joined; ++i) {
    joined = jack_connect(probe.source, sourceOut.c_str(), theirIn) == 0;
    if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!joined || jack_connect(probe.sink, theirOut, sinkIn.c_str()) != 0 ||
      jack_connect(probe.sink, sourceOut.c_str(), sinkRef.c_str()) != 0) {
    std::fprintf(stderr, "jack_probe: %s never joined\n", theirIn);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past zul33's start
  // The period as the cycles have it: a server that moves its period for
  // its clients' latency (PipeWire) may report another before it runs.
  uint32_t period = probe.cycle ? probe.cycle.load() : jack_get_buffer_size(probe.sink);
  probe.recording = true;
  while (probe.recorded.load() < frames) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  probe.recording = false;
  jack_deactivate(probe.sink);
  jack_deactivate(probe.source);

  size_t delay = FindDelay(std::min<size_t>(frames, rate), period);
  size_t periods = frames / period, wrong = 0, outsideXruns = 0, unexplained = 0;
  auto within = [&](size_t p, size_t reach) {
    for (size_t at : probe.xrunsAt)
      if (at / period + reach >= p && p + reach >= at / period) return true;
    return false;
  };
  for (size_t p = 0; p < periods; ++p) {
    bool bad = false;
    for (size_t i = p * period; i < (p + 1) * period && !bad; ++i)
      bad = i >= delay && std::fabs(probe.rec[i] - probe.refRec[i - delay]) > Tolerance;
    if (!bad) continue;
    ++wrong;
    outsideXruns += !within(p, XrunOwn);
    unexplained += !within(p, XrunReach);
  }
  std::printf("probe: round trip %zu frames beyond the server's, %zu periods of %u frames, %d server xruns, "
              "%zu wrong periods, %zu outside the server xruns' own periods, %zu of them more than %d periods "
              "away from any server xrun\n",
              delay, periods, period, probe.xruns.load(), wrong, outsideXruns, unexplained, XrunReach);
  jack_client_close(probe.sink);
  jack_client_close(probe.source);
  return 0;
}
