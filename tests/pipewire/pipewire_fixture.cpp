// The PipeWire test daemon, and the restart that puts this test program on
// PipeWire's JACK library before any test runs.
#include "pipewire/pipewire_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "liveaudio/jack_fixture.h"
#include "platform/host/audio/pipewire_jack.h"
#include "support/test_machine.h"

namespace {

constexpr int DaemonLifetime = 240;  // seconds: the daemon's own end if the test dies

// Run before main: the JACK test clients must be PipeWire's, so the
// program starts again with that library first (as zul33 does).
__attribute__((constructor)) void OnPipeWireJackLibrary(int, char** argv, char**) {
  // Any one of these three is reason enough to stay in the running program. Without the library's
  // folder the tests still start, and the PipeWireDaemon constructor then gives the reason for
  // skipping them.
  if (TakeRestartMark() || OnPipeWireJackLayer() || PipeWireJackFolder().empty()) return;
  std::string error;
  RestartOnPipeWireJackLayer(argv, error);
  // Reached only when the restart call comes back; the program then goes on into main as it is.
  std::fprintf(stderr, "%s\n", error.c_str());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A missing file leaves -1 and text that is no number gives 0. Callers must test for > 0, as
// kill() takes 0 and -1 for whole sets of processes.
int ReadPid(const std::string& path) {
  std::ifstream in(path);
  int pid = -1;
  in >> pid;
  return pid;
}

}  // namespace

PipeWireDaemon::PipeWireDaemon() : dir_(MakeTempDir("pw")) {
  if (!OnPipeWireJackLayer()) {
    why_ = "PipeWire's JACK library is not installed (Debian: pipewire-jack)";
    return;
  }
  ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  ::unsetenv("PIPEWIRE_LATENCY");
  std::string script = std::string(ZUL_SOURCE_DIR) + "/tests/pipewire/pipewire_daemon.sh";
  std::string lifetime = std::to_string(DaemonLifetime);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    std::string log = dir_ + "/daemon.log";
    std::freopen("/dev/null", "r", stdin);
    std::freopen(log.c_str(), "w", stdout);
    // Append mode, so that this second opening does not empty the log again.
    std::freopen(log.c_str(), "a", stderr);
    ::execlp("dbus-run-session", "dbus-run-session", "--", script.c_str(), dir_.c_str(), lifetime.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first; Stop signals the group
  // as -pid_.
  if (pid_ > 0) ::setpgid(pid_, pid_);
  up_ = pid_ > 0 && WaitUp(20);
  if (!up_) {
    int status = 0;
    // A child that has already ended is reaped here, and -1 makes Stop do nothing. One still
    // running keeps its pid for Stop to end.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    why_ = "the PipeWire daemon did not start (see " + dir_ + "/daemon.log and pipewire.log)";
  }
}

// The file alone is not enough: a client must also be able to join.
bool PipeWireDaemon::WaitUp(double seconds) {
  return WaitFor(seconds, [&] {
    if (!Exists(dir_ + "/up")) return false;
    TestClient probe(PipeWireRemote, "probe", nullptr, 0);
    return probe.ok();
  });
}

void PipeWireDaemon::Kill() {
  int pid = ReadPid(dir_ + "/pipewire.pid");
  if (pid > 0) ::kill(pid, SIGKILL);
  up_ = false;
  // Waits until no client can join, so that a later WaitUp is not answered by the killed daemon.
  WaitFor(5, [&] { return !TestClient(PipeWireRemote, "probe", nullptr, 0).ok(); });
}

bool PipeWireDaemon::Restart() {
  ::unlink((dir_ + "/up").c_str());
  // The old "up" file goes before the request, or WaitUp could take it for the new daemon's. The
  // temporary stream closes at the end of the statement, so the file is there before the wait.
  std::ofstream(dir_ + "/restart").put('\n');
  up_ = WaitUp(20);
  return up_;
}

void PipeWireDaemon::Stop() {
  if (pid_ <= 0) return;
  std::ofstream(dir_ + "/stop").put('\n');
  int status = 0;
  bool ended = WaitFor(5, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
  ::kill(-pid_, SIGKILL);  // whatever of the group is left: bus, daemon, session manager
  // A child that ended in time was reaped by the poll above; otherwise the group's SIGKILL lets
  // this blocking wait return.
  if (!ended) ::waitpid(pid_, &status, 0);
  pid_ = -1;
  up_ = false;
}

std::string PipeWireDaemon::Environment() const {
  return "env -u LD_LIBRARY_PATH -u PIPEWIRE_LATENCY XDG_RUNTIME_DIR='" + dir_ + "/run' PIPEWIRE_RUNTIME_DIR='" +
         dir_ + "/run'";
}
