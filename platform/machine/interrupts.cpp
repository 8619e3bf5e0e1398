// Interrupt vectors and the re-entrant interrupt lock.
#include "platform/machine/interrupts.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<InterruptHandler> vectors[256];
std::atomic<VectorChangeHook> changeHook{nullptr};
void (*vectorHook)(uint8_t) = nullptr;

// The lock is a re-entrant priority-inheritance mutex: the main loop takes
// it at real-time priority (every key pass), and a thread of normal priority
// running a handler meanwhile (the timer's, a key script's keys) is lifted
// to that priority until it lets go, rather than left behind every other
// thread of the machine while the main loop waits for it. Uncontended, a
// lock and an unlock stay in user space.
class PriorityLock {
 public:
  PriorityLock() {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    ::pthread_mutex_init(&mutex_, &attr);
    ::pthread_mutexattr_destroy(&attr);
  }
  void lock() { ::pthread_mutex_lock(&mutex_); }
  void unlock() { ::pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

PriorityLock interruptLock;
thread_local int depth = 0;  // how often this thread holds the lock

}  // namespace

void LockInterrupts() {
  interruptLock.lock();
  ++depth;
}

void UnlockInterrupts() {
  if (depth == 0) return;  // not held here
  --depth;
  interruptLock.unlock();
}

void WithInterruptsEnabled(void (*fn)(void* ctx), void* ctx) {
  int saved = depth;
  for (; depth > 0; --depth) interruptLock.unlock();
  fn(ctx);
  for (; depth < saved; ++depth) interruptLock.lock();
}

// Out of line, so that the thread's own count is read where it runs.
[[gnu::noinline]] int ReleaseInterruptsHere() {
  int saved = depth;
  for (; depth > 0; --depth) interruptLock.unlock();
  return saved;
}

[[gnu::noinline]] void RetakeInterruptsHere(int saved) {
  for (; depth < saved; ++depth) interruptLock.lock();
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
