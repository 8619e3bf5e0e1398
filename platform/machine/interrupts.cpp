// Interrupt vectors and the re-entrant interrupt lock.
#include "platform/machine/interrupts.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<InterruptHandler> vectors[256];
void (*vectorHook)(uint8_t) = nullptr;

std::mutex lockMutex;
std::condition_variable lockFree;
std::thread::id owner;
int depth = 0;

}  // namespace

void LockInterrupts() {
  std::unique_lock<std::mutex> guard(lockMutex);
  auto self = std::this_thread::get_id();
  if (depth > 0 && owner == self) {
    ++depth;
    return;
  }
  lockFree.wait(guard, [] { return depth == 0; });
  owner = self;
  depth = 1;
}

void UnlockInterrupts() {
  std::lock_guard<std::mutex> guard(lockMutex);
  if (depth > 0 && --depth == 0) {
    owner = std::thread::id();
    lockFree.notify_all();
  }
}

void WithInterruptsEnabled(void (*fn)(void* ctx), void* ctx) {
  int saved = 0;
  {
    std::lock_guard<std::mutex> guard(lockMutex);
    if (depth > 0 && owner == std::this_thread::get_id()) {
      saved = depth;
      depth = 0;
      owner = std::thread::id();
      lockFree.notify_all();
    }
  }
  fn(ctx);
  if (saved > 0) {
    std::unique_lock<std::mutex> guard(lockMutex);
    lockFree.wait(guard, [] { return depth == 0; });
    owner = std::this_thread::get_id();
    depth = saved;
  }
}

InterruptHandler GetVector(uint8_t number) { return vectors[number].load(); }

void SetVector(uint8_t number, InterruptHandler handler) {
  InterruptGuard guard;
  vectors[number].store(handler);
  if (vectorHook) vectorHook(number);
}

void SetVectorHook(void (*hook)(uint8_t number)) {
  InterruptGuard guard;
  vectorHook = hook;
}

void ClearVectors() {
  for (auto& v : vectors) v.store(nullptr);
}

void CallInterruptRoutine(InterruptHandler handler, Registers& regs) {
  if (!handler) return;  // a null vector is an IRET in the table
  InterruptGuard guard;
  handler(regs);
}

void Intr(uint8_t number, Registers& regs) { CallInterruptRoutine(GetVector(number), regs); }
