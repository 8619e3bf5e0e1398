// A library preloaded into zul33 by the live audio tests: the JACK open is
// refused (client table full), and on the way a thread is left holding the
// loader's lock, as a client library that stops its threads badly can
// leave it. The exit handlers that unload the libraries then wait on that
// lock. The lock is held by loading a copy of this file (JACK_STUCK_COPY)
// whose constructor never returns.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<bool> copyStarted{false};

// The first load (the preload) marks the process; a copy loaded later in
// the same process finds the mark and stays in its constructor for good.
// (The mark names the process: `timeout` passes its environment on.)
__attribute__((constructor)) void Loaded() {
  std::string self = std::to_string(::getpid());
  const char* mark = std::getenv("ZUL_STUCK_PRELOADED");
  if (!mark || self != mark) {
    ::setenv("ZUL_STUCK_PRELOADED", self.c_str(), 1);
    return;
  }
  using Started = void (*)();
  if (auto started = reinterpret_cast<Started>(::dlsym(RTLD_DEFAULT, "zul_stuck_copy_started"))) started();
  for (;;) ::pause();
}

}  // namespace

extern "C" void zul_stuck_copy_started() { copyStarted = true; }

extern "C" void* jack_client_open(const char*, int, int* status, ...) {
  if (const char* copy = std::getenv("JACK_STUCK_COPY")) {
    std::thread([copy] { ::dlopen(copy, RTLD_NOW); }).detach();
    for (int i = 0; i < 500 && !copyStarted; ++i) ::usleep(10000);
  }
  if (status) *status = 0x21;  // JackFailure | JackServerError
  return nullptr;
}
