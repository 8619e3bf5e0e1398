// The JACK test bench: server, clients, the zul33 run.
#include "liveaudio/jack_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/test_machine.h"

namespace {

void Quiet(const char*) {}

jack_client_t* OpenClient(const std::string& server, const std::string& name) {
  jack_status_t status{};
  return jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackServerName), &status,
                          server.c_str());
}

}  // namespace

bool WaitFor(double seconds, const std::function<bool()>& test) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return test();
}

JackServer::JackServer(uint32_t period) : name_("zultest-" + std::to_string(::getpid())), period_(period) {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  Start();
}

bool JackServer::Start() {
  if (pid_ > 0) return up_;
  pid_ = ::fork();
  if (pid_ == 0) {
    std::string rate = std::to_string(ServerRate), period = std::to_string(period_);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execlp("jackd", "jackd", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p", period.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  up_ = pid_ > 0 && WaitFor(10, [this] {
          jack_client_t* probe = OpenClient(name_, "probe");
          if (probe) jack_client_close(probe);
          return probe != nullptr;
        });
  return up_;
}

void JackServer::Stop(bool kill) {
  if (pid_ <= 0) return;
  ::kill(pid_, kill ? SIGKILL : SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  up_ = false;
}

TestClient::TestClient(const std::string& server, const std::string& name, std::function<float(uint64_t)> signal,
                       size_t recordFrames)
    : signal_(std::move(signal)), record_(recordFrames, 0.0f), refRecord_(recordFrames, 0.0f) {
  client_ = OpenClient(server, name);
  if (!client_) return;
  out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  ref_ = jack_port_register(client_, "ref", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client_, OnProcess, this);
  if (!out_ || !in_ || !ref_ || jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

TestClient::~TestClient() {
  if (client_) jack_client_close(client_);
}

std::string TestClient::port(const char* which) const {
  std::string name = which;
  return jack_port_name(name == "out" ? out_ : name == "in" ? in_ : ref_);
}

bool TestClient::Connect(const std::string& from, const std::string& to) {
  if (to == port("in") || to == port("ref")) recording_ = true;
  return jack_connect(client_, from.c_str(), to.c_str()) == 0;
}

bool TestClient::PortExists(const std::string& name) const { return jack_port_by_name(client_, name.c_str()) != nullptr; }

uint32_t TestClient::Latency(const std::string& name, bool capture) const {
  jack_port_t* port = jack_port_by_name(client_, name.c_str());
  if (!port) return ~0u;
  jack_latency_range_t range{};
  jack_port_get_latency_range(port, capture ? JackCaptureLatency : JackPlaybackLatency, &range);
  return range.max;
}

std::vector<float> TestClient::Recording(bool ref) const {
  size_t n = recorded_.load();
  const std::vector<float>& r = ref ? refRecord_ : record_;
  return std::vector<float>(r.begin(), r.begin() + long(n));
}

int TestClient::OnProcess(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<TestClient*>(arg);
  auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
  auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
  auto* ref = static_cast<const float*>(jack_port_get_buffer(self->ref_, frames));
  for (jack_nframes_t i = 0; i < frames; ++i) out[i] = self->signal_ ? self->signal_(self->played_ + i) : 0.0f;
  self->played_ += frames;
  if (!self->recording_) return 0;
  size_t n = self->recorded_.load();
  for (jack_nframes_t i = 0; i < frames && n < self->record_.size(); ++i, ++n) {
    self->record_[n] = in[i];
    self->refRecord_[n] = ref[i];
  }
  self->recorded_ = n;
  return 0;
}

Zul33Run::Zul33Run(const std::string& server, const std::string& dir, const std::string& keyScript,
                   const std::string& args, const std::string& env) {
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(keyScript.begin(), keyScript.end()));
  // A hung run fails the test instead of holding it up.
  std::string command = "cd '" + dir + "' && JACK_DEFAULT_SERVER='" + server + "' " + env + " timeout 60 '" + ZUL33_BIN +
                        "' --screen=none --keys=keys.txt " + args + " 2>&1";
  thread_ = std::thread([this, command] { status_ = RunCommand(command, &output_); });
}

Zul33Run::~Zul33Run() {
  if (thread_.joinable()) thread_.join();
}

int Zul33Run::Finish(std::string& output) {
  if (thread_.joinable()) thread_.join();
  output = output_;
  return status_;
}
