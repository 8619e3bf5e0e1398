// Interrupt vectors and the re-entrant interrupt lock.
#include "platform/machine/interrupts.h"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<InterruptHandler> vectors[256];
std::atomic<VectorChangeHook> changeHook{nullptr};
void (*vectorHook)(uint8_t) = nullptr;

// The lock's own state is guarded by a priority-inheritance mutex: the main
// loop takes the interrupt lock at real-time priority (every key pass), and
// a thread of normal priority caught inside this short section is lifted
// to its priority rather than left to hold it up.
class StateMutex {
 public:
  StateMutex() {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    ::pthread_mutex_init(&mutex_, &attr);
    ::pthread_mutexattr_destroy(&attr);
    ::pthread_cond_init(&free_, nullptr);
  }
  void lock() { ::pthread_mutex_lock(&mutex_); }
  void unlock() { ::pthread_mutex_unlock(&mutex_); }
  // With the mutex held: waits until `ready()`.
  template <typename Ready>
  void wait(Ready ready) {
    while (!ready()) ::pthread_cond_wait(&free_, &mutex_);
  }
  void notify_all() { ::pthread_cond_broadcast(&free_); }

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t free_;
};

struct StateGuard {
  explicit StateGuard(StateMutex& m) : m(m) { m.lock(); }
  ~StateGuard() { m.unlock(); }
  StateMutex& m;
};

StateMutex lockMutex;
StateMutex& lockFree = lockMutex;
std::thread::id owner;
int depth = 0;

}  // namespace

void LockInterrupts() {
  StateGuard guard(lockMutex);
  auto self = std::this_thread::get_id();
  if (depth > 0 && owner == self) {
    ++depth;
    return;
  }
  lockFree.wait([] { return depth == 0; });
  owner = self;
  depth = 1;
}

void UnlockInterrupts() {
  StateGuard guard(lockMutex);
  if (depth > 0 && --depth == 0) {
    owner = std::thread::id();
    lockFree.notify_all();
  }
}

void WithInterruptsEnabled(void (*fn)(void* ctx), void* ctx) {
  int saved = 0;
  {
    StateGuard guard(lockMutex);
    if (depth > 0 && owner == std::this_thread::get_id()) {
      saved = depth;
      depth = 0;
      owner = std::thread::id();
      lockFree.notify_all();
    }
  }
  fn(ctx);
  if (saved > 0) {
    StateGuard guard(lockMutex);
    lockFree.wait([] { return depth == 0; });
    owner = std::this_thread::get_id();
    depth = saved;
  }
}

InterruptHandler GetVector(uint8_t number) { return vectors[number].load(); }

void SetVector(uint8_t number, InterruptHandler handler) {
  if (VectorChangeHook hook = changeHook.load()) hook(number, handler);
  InterruptGuard guard;
  vectors[number].store(handler);
  if (vectorHook) vectorHook(number);
}

void SetVectorHook(void (*hook)(uint8_t number)) {
  InterruptGuard guard;
  vectorHook = hook;
}

void SetVectorChangeHook(VectorChangeHook hook) { changeHook = hook; }

void ClearVectors() {
  for (auto& v : vectors) v.store(nullptr);
}

void CallInterruptRoutine(InterruptHandler handler, Registers& regs) {
  if (!handler) return;  // a null vector is an IRET in the table
  InterruptGuard guard;
  handler(regs);
}

void Intr(uint8_t number, Registers& regs) { CallInterruptRoutine(GetVector(number), regs); }
