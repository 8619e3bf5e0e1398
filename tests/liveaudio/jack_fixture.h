// A private JACK server on the dummy driver, test clients that play a signal
// into zul33 and record what comes out, and a zul33 run beside them.
#pragma once
#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

constexpr uint32_t ServerRate = 48000;
constexpr uint32_t ServerPeriod = 256;

// Starts `jackd -d dummy` under a name of its own ("zultest-PID-N") and
// stops it at the end; the server dies with the test process. Servers and
// semaphores of earlier test processes that were killed are cleaned up
// first (only those of this naming whose process is gone).
class JackServer {
 public:
  // `serverArgs`: options of jackd itself, before the driver ("-a A", "-p 8").
  explicit JackServer(uint32_t period = ServerPeriod, const std::string& serverArgs = "");
  ~JackServer() { Stop(); }
  // Starts it (again); true once clients can join (bounded).
  bool Start();
  // Ends the server (once); `kill` ends it with SIGKILL, as a crash would.
  // A server that does not end within a few seconds is killed.
  void Stop(bool kill = false);
  // SIGSTOP and SIGCONT: a server that stops running cycles without closing.
  void Pause();
  void Resume();
  bool up() const { return up_; }
  const std::string& name() const { return name_; }
  uint32_t period() const { return period_; }

 private:
  std::string name_;
  uint32_t period_;
  std::string serverArgs_;
  int pid_ = -1;
  bool up_ = false;
  bool paused_ = false;
};

// Kills the servers and removes the semaphores of test processes that are
// gone (killed runs), by the test servers' naming, and frees the slots of
// dead test servers in the JACK library's server registry.
void CleanStaleTestServers();

// Plays `signal(frame)` on its output port, counting frames from its start;
// records its two input ports, "in" and "ref", side by side from the moment
// something is connected to them. Buffers are made up front: the process
// callback only indexes them.
class TestClient {
 public:
  TestClient(const std::string& server, const std::string& name, std::function<float(uint64_t)> signal,
             size_t recordFrames);
  ~TestClient();
  bool ok() const { return client_ != nullptr; }
  std::string port(const char* which) const;  // "out", "in" or "ref"
  bool Connect(const std::string& from, const std::string& to);
  bool PortExists(const std::string& name) const;
  // Whether any client's port `name` has a connection (zul33's, once it is active).
  bool PortConnected(const std::string& name) const;
  // The largest capture (true) or playback latency of any client's port, in frames.
  uint32_t Latency(const std::string& name, bool capture) const;
  // Frames recorded so far on "in" (false) or "ref" (true).
  std::vector<float> Recording(bool ref = false) const;

 private:
  static int OnProcess(jack_nframes_t frames, void* arg);

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* ref_ = nullptr;
  std::function<float(uint64_t)> signal_;
  uint64_t played_ = 0;
  std::vector<float> record_, refRecord_;
  std::atomic<size_t> recorded_{0};
  std::atomic<bool> recording_{false};
};

// zul33 in a run folder, live on the JACK server, on a thread of its own.
class Zul33Run {
 public:
  // `env`: assignments put in front of the command.
  Zul33Run(const std::string& server, const std::string& dir, const std::string& keyScript,
           const std::string& args = "--audio=jack", const std::string& env = "");
  ~Zul33Run();
  // Sends `sig` to zul33 (bounded wait for its start); false when it is not running.
  bool Signal(int sig);
  // zul33's process id (bounded wait for its start); 0 when it did not start.
  long Pid() const;
  // Whether the run has ended.
  bool Ended() const { return ended_.load(); }
  // Waits for the end of the run; its exit status and output.
  int Finish(std::string& output);

 private:
  std::string dir_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int status_ = -1;
  std::string output_;
};

// Waits up to `seconds` for `test` to become true.
bool WaitFor(double seconds, const std::function<bool()>& test);

// For each impulse on the direct path (`ref`), the frames until it arrives
// through zul33 (`rec`), looked for within half the impulses' `spacing`;
// both were recorded side by side.
std::vector<size_t> ImpulseDelays(const std::vector<float>& rec, const std::vector<float>& ref, size_t spacing);

// A client with one MIDI output port ("pedal:out") that sends one message
// (of up to three bytes) at the start of the next cycle after Send.
class PedalClient {
 public:
  explicit PedalClient(const std::string& server);
  ~PedalClient();
  bool ok() const { return client_ != nullptr; }
  // Connects the pedal's output to `port` and returns once the server has
  // run three cycles since: a message sent in the very cycle the connection
  // joins the graph can reach the pedal's port after the reader has read.
  bool ConnectTo(const std::string& port);
  void Send(std::initializer_list<uint8_t> bytes);
  bool Sent() const { return !pending_; }

 private:
  static int OnProcess(jack_nframes_t frames, void* arg);

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  uint8_t message_[3] = {};
  size_t size_ = 0;
  std::atomic<bool> pending_{false};
  std::atomic<uint64_t> cycles_{0};
};
