// PipeWire through its JACK library: finding the daemon and the library,
// the node latency, and the restart that puts the library in place.
#include "platform/host/audio/pipewire_jack.h"

#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/audio/live_libraries.h"

namespace {

constexpr const char* RestartMark = "ZUL33_ON_PIPEWIRE_JACK";
// Where Debian's pipewire-jack installs the library, by multiarch folder.
constexpr const char* JackFolderTail = "/pipewire-0.3/jack";
// The graph rate PIPEWIRE_LATENCY is given against; PipeWire scales it to
// the rate the graph runs at.
constexpr uint32_t LatencyRate = 48000;

void Quiet(const char*) {}

bool Exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

bool PipeWireRuns() {
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return false;
  const char* name = std::getenv("PIPEWIRE_REMOTE");
  std::string path = name && *name == '/' ? std::string(name) : std::string(dir) + "/" + (name && *name ? name : "pipewire-0");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;  // a socket file left by a daemon that died does not answer
}

std::string PipeWireJackFolder() {
  std::string candidates[] = {
#ifdef ZUL_MULTIARCH
      std::string("/usr/lib/") + ZUL_MULTIARCH + JackFolderTail,
#endif
      std::string("/usr/lib64") + JackFolderTail,
      std::string("/usr/lib") + JackFolderTail,
  };
  for (const std::string& folder : candidates)
    if (Exists(folder + "/libjack.so.0")) return folder;
  return "";
}

bool OnPipeWireJackLayer() {
  std::string unused;
  if (!LoadJackLibrary(unused)) return false;
  return JackLibraryFile().find(JackFolderTail) != std::string::npos;
}

bool JackServerAnswers() {
  std::string unused;
  if (!LoadJackLibrary(unused)) return false;
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  jack_status_t status{};
  jack_client_t* client = jack_client_open("zul33-probe", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

void AskPipeWirePeriod(uint32_t period, bool userFirst) {
  const char* set = std::getenv("PIPEWIRE_LATENCY");
  if (userFirst && set && *set) return;
  std::string latency = std::to_string(period) + "/" + std::to_string(LatencyRate);
  ::setenv("PIPEWIRE_LATENCY", latency.c_str(), 1);
}

uint32_t AskedPipeWirePeriod(uint32_t rate) {
  const char* latency = std::getenv("PIPEWIRE_LATENCY");
  unsigned long frames = 0, per = 0;
  if (!latency || std::sscanf(latency, "%lu/%lu", &frames, &per) != 2 || per == 0) return 0;
  return uint32_t(frames * rate / per);
}

void RestartOnPipeWireJackLayer(char** argv, std::string& error) {
  std::string folder = PipeWireJackFolder();
  if (folder.empty()) {
    error = "PipeWire runs, but its JACK library is not installed (Debian: pipewire-jack)";
    return;
  }
  const char* old = std::getenv("LD_LIBRARY_PATH");
  std::string path = old && *old ? folder + ":" + old : folder;
  ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  ::setenv(RestartMark, "1", 1);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv);
  error = std::string("cannot start again on PipeWire's JACK library: ") + std::strerror(errno);
  ::unsetenv(RestartMark);
}

bool TakeRestartMark() {
  bool marked = std::getenv(RestartMark) != nullptr;
  ::unsetenv(RestartMark);
  return marked;
}

const char* LiveServerNoun() { return OnPipeWireJackLayer() ? "the PipeWire daemon" : "the JACK server"; }

// Builds with the leak checker: PipeWire's JACK library keeps some port and
// property memory past jack_client_close, to the end of the process; that is
// the library's, not ours, and not reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:/pipewire-0.3/jack/libjack.so\n"
         "leak:libpipewire-0.3.so\n";
}
