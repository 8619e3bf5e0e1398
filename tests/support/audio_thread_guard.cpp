// A library preloaded into zul33 by the live audio tests: it watches the
// real-time threads, the audio callbacks (a JACK process callback, an ALSA
// period from the end of snd_pcm_readi to the start of snd_pcm_writei) and
// the main thread while it runs at real-time priority, and reports every
// allocation, release, mutex lock (on the main loop, also when a callback
// runs it: one that waits and lends the holder no priority), condition wait and blocking system call
// (file and terminal I/O, sleeps, polls; writes to non-blocking descriptors
// do not block) made there. At exit it prints "audio thread guard: C
// callbacks, V allocations or locks, M of them on the main loop (real-time
// for S s)".
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdarg>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own hooks (its headers do not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace {

thread_local bool inCallback = false;
thread_local bool mainRealtime = false;  // the main thread, at real-time priority
thread_local bool reporting = false;
std::atomic<uint64_t> callbacks{0}, violations{0}, mainViolations{0};
std::atomic<int64_t> mainSince{0}, mainNanos{0};

int64_t Now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000ll + t.tv_nsec;
}

bool Watched() { return inCallback || mainRealtime; }

// The main thread's stack: JACK's process callback may run the main loop
// itself, on that stack; its code is then judged as the main loop's.
uintptr_t mainStackLow = 0, mainStackHigh = 0;

bool OnMainStack() {
  auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return frame >= mainStackLow && frame < mainStackHigh;
}

bool InMainLoop() { return mainRealtime || (inCallback && OnMainStack()); }

void Violation(const char* what) {
  if (!Watched() || reporting) return;
  reporting = true;
  violations.fetch_add(1);
  bool loop = InMainLoop();
  if (loop) mainViolations.fetch_add(1);
  char line[112];
  int n = std::snprintf(line, sizeof line, "audio thread guard: %s in the %s\n", what,
                        loop ? "real-time main loop" : "audio callback");
  if (n > 0) (void)!::write(2, line, size_t(n));
#if defined(__SANITIZE_ADDRESS__)
  if (violations.load() <= 3) __sanitizer_print_stack_trace();
#endif
  reporting = false;
}

using ProcessFn = int (*)(uint32_t, void*);
using SetProcessFn = int (*)(void*, ProcessFn, void*);
using MutexLockFn = int (*)(pthread_mutex_t*);
using SchedFn = int (*)(pthread_t, int, const sched_param*);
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
SchedFn realSetSched = nullptr;

template <typename Fn>
Fn Real(Fn& fn, const char* name) {
  if (!fn) fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
  return fn;
}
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
  // JACK and ALSA are loaded by the program when it goes live, after this
  // runs: their functions are looked up at the first call.
  realMutexLock = reinterpret_cast<MutexLockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (::pthread_attr_getstack(&attr, &low, &size) == 0) {
      mainStackLow = reinterpret_cast<uintptr_t>(low);
      mainStackHigh = mainStackLow + size;
    }
    ::pthread_attr_destroy(&attr);
  }
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#endif
}

__attribute__((destructor)) void Report() {
  reporting = true;
  int64_t since = mainSince.load();
  double mainSeconds = double(mainNanos.load() + (since ? Now() - since : 0)) / 1e9;
  char line[192];
  int n = std::snprintf(line, sizeof line,
                        "audio thread guard: %llu callbacks, %llu allocations or locks, %llu of them on the main loop "
                        "(real-time for %.1f s)\n",
                        static_cast<unsigned long long>(callbacks.load()),
                        static_cast<unsigned long long>(violations.load()),
                        static_cast<unsigned long long>(mainViolations.load()), mainSeconds);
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

// The main thread (its id is the process's) taking or leaving real-time
// priority for itself.
extern "C" int pthread_setschedparam(pthread_t thread, int policy, const sched_param* param) {
  int result = Real(realSetSched, "pthread_setschedparam")(thread, policy, param);
  bool main = ::pthread_equal(thread, ::pthread_self()) && ::syscall(SYS_gettid) == ::getpid();
  if (result == 0 && main) {
    bool realtime = policy == SCHED_FIFO || policy == SCHED_RR;
    if (realtime && !mainRealtime) mainSince = Now();
    if (!realtime && mainRealtime) {
      mainNanos += Now() - mainSince.load();
      mainSince = 0;
    }
    mainRealtime = realtime;
  }
  return result;
}

// System calls that can block the thread.
using WriteFn = ssize_t (*)(int, const void*, size_t);
using ReadSysFn = ssize_t (*)(int, void*, size_t);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using NanosleepFn = int (*)(const timespec*, timespec*);
using ClockNanosleepFn = int (*)(clockid_t, int, const timespec*, timespec*);
using PollFn = int (*)(pollfd*, nfds_t, int);
using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using FsyncFn = int (*)(int);
WriteFn realWrite = nullptr;
ReadSysFn realRead = nullptr;
OpenFn realOpen = nullptr;
OpenatFn realOpenat = nullptr;
NanosleepFn realNanosleep = nullptr;
ClockNanosleepFn realClockNanosleep = nullptr;
PollFn realPoll = nullptr;
SelectFn realSelect = nullptr;
FsyncFn realFsync = nullptr;

bool Blocks(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (Watched() && Blocks(fd)) Violation("a blocking write");
  return Real(realWrite, "write")(fd, buffer, count);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (Watched() && Blocks(fd)) Violation("a blocking read");
  return Real(realRead, "read")(fd, buffer, count);
}

extern "C" int open(const char* path, int flags, ...) {
  Violation("a file open");
  va_list args;
  va_start(args, flags);
  int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
  va_end(args);
  return Real(realOpen, "open")(path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  Violation("a file open");
  va_list args;
  va_start(args, flags);
  int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
  va_end(args);
  return Real(realOpenat, "openat")(dir, path, flags, mode);
}

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
  Violation("a sleep");
  return Real(realNanosleep, "nanosleep")(request, remaining);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  Violation("a sleep");
  return Real(realClockNanosleep, "clock_nanosleep")(clock, flags, request, remaining);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  if (timeout != 0) Violation("a poll that waits");
  return Real(realPoll, "poll")(fds, count, timeout);
}

extern "C" int select(int count, fd_set* r, fd_set* w, fd_set* e, timeval* timeout) {
  if (!timeout || timeout->tv_sec != 0 || timeout->tv_usec != 0) Violation("a select that waits");
  return Real(realSelect, "select")(count, r, w, e, timeout);
}

extern "C" int fsync(int fd) {
  Violation("a file sync");
  return Real(realFsync, "fsync")(fd);
}

// In an audio callback every lock counts; on the main loop (wherever it
// runs) a lock that would wait for another thread, unless the mutex lends
// its priority to the holder (priority inheritance bounds the wait: the
// emulated PC's interrupt lock is taken on every key pass).
using MutexTryFn = int (*)(pthread_mutex_t*);
MutexTryFn realMutexTry = nullptr;

// glibc marks a priority-inheritance mutex with this bit of its kind.
constexpr int PrioInheritKind = 32;

bool InheritsPriority(const pthread_mutex_t* mutex) { return (mutex->__data.__kind & PrioInheritKind) != 0; }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  bool loop = InMainLoop();
  if (inCallback && !loop) {
    Violation("a mutex lock");
  } else if (loop && !InheritsPriority(mutex)) {
    if (Real(realMutexTry, "pthread_mutex_trylock")(mutex) == 0) return 0;
    Violation("a mutex lock that waits");
  }
  if (!realMutexLock) realMutexLock = reinterpret_cast<MutexLockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return realMutexLock(mutex);
}

// A wait on a condition is a wait for another thread, whoever holds the
// mutex: never on a real-time thread.
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
CondWaitFn realCondWait = nullptr;
CondTimedWaitFn realCondTimedWait = nullptr;
CondClockWaitFn realCondClockWait = nullptr;

extern "C" int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  Violation("a condition wait");
  return Real(realCondWait, "pthread_cond_wait")(cond, mutex);
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* until) {
  Violation("a condition wait");
  return Real(realCondTimedWait, "pthread_cond_timedwait")(cond, mutex, until);
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const timespec* until) {
  Violation("a condition wait");
  return Real(realCondClockWait, "pthread_cond_clockwait")(cond, mutex, clock, until);
}

extern "C" int jack_set_process_callback(void* client, ProcessFn fn, void* arg) {
  int slot = wrappedCount.fetch_add(1);
  if (slot >= WrapSlots) return Real(realSetProcess, "jack_set_process_callback")(client, fn, arg);
  wrapped[slot] = Wrapped{fn, arg};
  return Real(realSetProcess, "jack_set_process_callback")(client, Trampoline, &wrapped[slot]);
}

// An ALSA period: from the capture in to the playback out.
extern "C" long snd_pcm_readi(void* pcm, void* buffer, unsigned long size) {
  inCallback = false;
  long n = Real(realReadi, "snd_pcm_readi")(pcm, buffer, size);
  if (n > 0) {
    callbacks.fetch_add(1, std::memory_order_relaxed);
    inCallback = true;
  }
  return n;
}

extern "C" long snd_pcm_writei(void* pcm, const void* buffer, unsigned long size) {
  inCallback = false;
  return Real(realWritei, "snd_pcm_writei")(pcm, const_cast<void*>(buffer), size);
}

extern "C" int snd_pcm_drop(void* pcm) {
  inCallback = false;
  return Real(realDrop, "snd_pcm_drop")(pcm);
}
