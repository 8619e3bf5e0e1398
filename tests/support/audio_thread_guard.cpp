// A library preloaded into zul33 by the live audio tests: it watches the
// audio callbacks (a JACK process callback, an ALSA period from the end of
// snd_pcm_readi to the start of snd_pcm_writei) and reports every
// allocation, release and blocking mutex lock made inside one. At exit it
// prints "audio thread guard: C callbacks, V allocations or locks".
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own hooks (its headers do not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace {

thread_local bool inCallback = false;
thread_local bool reporting = false;
std::atomic<uint64_t> callbacks{0}, violations{0};

void Violation(const char* what) {
  if (!inCallback || reporting) return;
  reporting = true;
  violations.fetch_add(1);
  char line[96];
  int n = std::snprintf(line, sizeof line, "audio thread guard: %s in the audio callback\n", what);
  if (n > 0) (void)!::write(2, line, size_t(n));
#if defined(__SANITIZE_ADDRESS__)
  if (violations.load() <= 3) __sanitizer_print_stack_trace();
#endif
  reporting = false;
}

using ProcessFn = int (*)(uint32_t, void*);
using SetProcessFn = int (*)(void*, ProcessFn, void*);
using MutexLockFn = int (*)(pthread_mutex_t*);
using ReadFn = long (*)(void*, void*, unsigned long);
using PcmFn = int (*)(void*);

struct Wrapped {
  ProcessFn fn;
  void* arg;
};
constexpr int WrapSlots = 16;
Wrapped wrapped[WrapSlots];
std::atomic<int> wrappedCount{0};

SetProcessFn realSetProcess = nullptr;
MutexLockFn realMutexLock = nullptr;
ReadFn realReadi = nullptr, realWritei = nullptr;
PcmFn realDrop = nullptr;

int Trampoline(uint32_t frames, void* arg) {
  auto* w = static_cast<Wrapped*>(arg);
  callbacks.fetch_add(1, std::memory_order_relaxed);
  inCallback = true;
  int result = w->fn(frames, w->arg);
  inCallback = false;
  return result;
}

#if defined(__SANITIZE_ADDRESS__)
void MallocHook(const volatile void*, size_t) { Violation("an allocation"); }
void FreeHook(const volatile void*) { Violation("a release"); }
#endif

__attribute__((constructor)) void Install() {
  realSetProcess = reinterpret_cast<SetProcessFn>(::dlsym(RTLD_NEXT, "jack_set_process_callback"));
  realMutexLock = reinterpret_cast<MutexLockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  realReadi = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "snd_pcm_readi"));
  realWritei = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "snd_pcm_writei"));
  realDrop = reinterpret_cast<PcmFn>(::dlsym(RTLD_NEXT, "snd_pcm_drop"));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#endif
}

__attribute__((destructor)) void Report() {
  char line[128];
  int n = std::snprintf(line, sizeof line, "audio thread guard: %llu callbacks, %llu allocations or locks\n",
                        static_cast<unsigned long long>(callbacks.load()),
                        static_cast<unsigned long long>(violations.load()));
  if (n > 0) (void)!::write(2, line, size_t(n));
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t size) {
  Violation("an allocation");
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  Violation("an allocation");
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  Violation("an allocation");
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) {
  if (p) Violation("a release");
  __libc_free(p);
}
#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  Violation("a mutex lock");
  if (!realMutexLock) realMutexLock = reinterpret_cast<MutexLockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return realMutexLock(mutex);
}

extern "C" int jack_set_process_callback(void* client, ProcessFn fn, void* arg) {
  int slot = wrappedCount.fetch_add(1);
  if (slot >= WrapSlots) return realSetProcess(client, fn, arg);
  wrapped[slot] = Wrapped{fn, arg};
  return realSetProcess(client, Trampoline, &wrapped[slot]);
}

// An ALSA period: from the capture in to the playback out.
extern "C" long snd_pcm_readi(void* pcm, void* buffer, unsigned long size) {
  inCallback = false;
  long n = realReadi(pcm, buffer, size);
  if (n > 0) {
    callbacks.fetch_add(1, std::memory_order_relaxed);
    inCallback = true;
  }
  return n;
}

extern "C" long snd_pcm_writei(void* pcm, const void* buffer, unsigned long size) {
  inCallback = false;
  return realWritei(pcm, const_cast<void*>(buffer), size);
}

extern "C" int snd_pcm_drop(void* pcm) {
  inCallback = false;
  return realDrop(pcm);
}
