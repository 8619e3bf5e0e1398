// The main loop as a context the audio thread can run: the switch, the
// main thread's waiting stack and the hand-over between the two threads.
#include "platform/host/audio/main_fiber.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(__SANITIZE_ADDRESS__)
#define ZUL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUL_FIBER_ASAN 1
#endif
#endif

#if defined(ZUL_FIBER_ASAN)
// The sanitizer runtime's fiber annotations (its headers do not come with
// every compiler): it has to know which stack a thread runs on.
extern "C" void __sanitizer_start_switch_fiber(void** fakeStackSave, const void* bottom, size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fakeStackSave, const void** bottomOld, size_t* sizeOld);
extern "C" void __asan_unpoison_memory_region(const volatile void* address, size_t size);
#endif


#if defined(__x86_64__)
// Saves the callee-saved registers and the floating-point control words on
// the running stack, stores its pointer in *save and continues on `load`'s.
// A new stack starts in zul_fiber_start, which calls r13(r12).
extern "C" void zul_fiber_switch(void** save, void* load);
extern "C" void zul_fiber_start();
asm(R"(
  .text
  .globl zul_fiber_switch
  .type zul_fiber_switch, @function
zul_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size zul_fiber_switch, .-zul_fiber_switch
  .globl zul_fiber_start
  .type zul_fiber_start, @function
zul_fiber_start:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size zul_fiber_start, .-zul_fiber_start
)");
#endif

namespace {

// The main thread's stack while the loop is elsewhere: it only waits there.
constexpr size_t ParkStackSize = 256 * 1024;

long FutexWait(std::atomic<uint32_t>* word, uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A stack that is mapped anew may lie where an old one left its marks.
void UnpoisonStack(void* stack, size_t size) {
#if defined(ZUL_FIBER_ASAN)
  __asan_unpoison_memory_region(stack, size);
#else
  static_cast<void>(stack);
  static_cast<void>(size);
#endif
}

}  // namespace

bool MainFiber::available() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

MainFiber::~MainFiber() {
  if (!parkStack_) return;
  UnpoisonStack(parkStack_, parkStackSize_);
  ::munmap(parkStack_, parkStackSize_);
}

bool MainFiber::Prepare() {
#if defined(__x86_64__)
  if (parkStack_) return true;
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return false;
  void* bottom = nullptr;
  size_t size = 0;
  int got = ::pthread_attr_getstack(&attr, &bottom, &size);
  ::pthread_attr_destroy(&attr);
  if (got != 0) return false;
  loop_.bottom = bottom;
  loop_.size = size;
  void* stack = ::mmap(nullptr, ParkStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  UnpoisonStack(stack, ParkStackSize);
  parkStack_ = stack;
  parkStackSize_ = ParkStackSize;
  park_.bottom = stack;
  park_.size = ParkStackSize;
  // The first switch to the waiting stack "returns" into zul_fiber_start
  // with the registers below: r12 the argument, r13 the function.
  auto* top = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(stack) + ParkStackSize) & ~uintptr_t(15));
  uint64_t* ret = top - 3;  // after the return the stack is 16-byte aligned for the call
  uint32_t controls[2] = {__builtin_ia32_stmxcsr(), 0};
  uint16_t fpu = 0;
  asm volatile("fnstcw %0" : "=m"(fpu));
  controls[1] = fpu;
  ret[0] = reinterpret_cast<uint64_t>(&zul_fiber_start);
  ret[-1] = 0;                                           // rbp
  ret[-2] = 0;                                           // rbx
  ret[-3] = reinterpret_cast<uint64_t>(this);            // r12
  ret[-4] = reinterpret_cast<uint64_t>(&ParkEntry);      // r13
  ret[-5] = 0;                                           // r14
  ret[-6] = 0;                                           // r15
  std::memcpy(&ret[-7], controls, sizeof(uint64_t));     // mxcsr, x87 control word
  park_.sp = &ret[-7];
  return true;
#else
  return false;
#endif
}

void MainFiber::Switch(Context& from, const Context& to, const void** cameBottom, size_t* cameSize) {
#if defined(__x86_64__)
#if defined(ZUL_FIBER_ASAN)
  __sanitizer_start_switch_fiber(&from.fake, to.bottom, to.size);
#endif
  zul_fiber_switch(&from.sp, to.sp);
#if defined(ZUL_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(from.fake, cameBottom, cameSize);
  return;
#endif
#endif
  static_cast<void>(from);
  static_cast<void>(to);
  *cameBottom = nullptr;
  *cameSize = 0;
}

void MainFiber::ParkEntry(void* self) {
#if defined(ZUL_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  static_cast<MainFiber*>(self)->ParkLoop();
}

// On the main thread's waiting stack: the loop has just parked here. It is
// offered to the audio thread; the main thread takes it back when input
// came that nobody ran it for, when it asks to go home, or when a whole
// wait's limit passed without input.
void MainFiber::ParkLoop() {
  for (;;) {
    where_.store(Parked, std::memory_order_seq_cst);
    uint32_t atSleep = sequence_->load(std::memory_order_seq_cst);
    for (;;) {
      int state = where_.load(std::memory_order_seq_cst);
      bool mine = state == GoingHome ||
                  (state == Parked && sequence_->load(std::memory_order_seq_cst) != seen_.load(std::memory_order_seq_cst));
      if (mine) {
        if (where_.compare_exchange_strong(state, OnMain, std::memory_order_seq_cst)) break;
        continue;
      }
      uint32_t word = parkWord_.load(std::memory_order_seq_cst);
      parkAsleep_.store(true, std::memory_order_seq_cst);
      state = where_.load(std::memory_order_seq_cst);
      if (state == GoingHome ||
          (state == Parked && sequence_->load(std::memory_order_seq_cst) != seen_.load(std::memory_order_seq_cst))) {
        parkAsleep_.store(false, std::memory_order_seq_cst);
        continue;
      }
      timespec limit{0, limitNanos_};
      long result = FutexWait(&parkWord_, word, &limit);
      bool timedOut = result != 0 && errno == ETIMEDOUT;
      parkAsleep_.store(false, std::memory_order_seq_cst);
      if (!timedOut) continue;
      // A whole limit without input: the wait ends on this thread, as a
      // plain wait would.
      uint32_t now = sequence_->load(std::memory_order_seq_cst);
      if (now == atSleep) {
        int parked = Parked;
        if (where_.compare_exchange_strong(parked, OnMain, std::memory_order_seq_cst)) break;
      }
      atSleep = now;
    }
    const void* bottom = nullptr;
    size_t size = 0;
    Switch(park_, loop_, &bottom, &size);
  }
}

void MainFiber::Park(const std::atomic<uint32_t>& sequence, uint32_t seen, long limitNanos) {
  sequence_ = &sequence;
  limitNanos_ = limitNanos;
  seen_.store(seen, std::memory_order_seq_cst);
  const void* bottom = nullptr;
  size_t size = 0;
  if (where_.load(std::memory_order_seq_cst) == OnAudio) {
    reason_.store(Parked, std::memory_order_seq_cst);
    Switch(loop_, audio_, &bottom, &size);
  } else {
    Switch(loop_, park_, &bottom, &size);
  }
  // Resumed: by the audio thread (its stack is where the loop goes back to)
  // or by the main thread.
  if (where_.load(std::memory_order_seq_cst) == OnAudio) {
    audio_.bottom = bottom;
    audio_.size = size;
  }
}

void MainFiber::GoHome() {
  if (where_.load(std::memory_order_seq_cst) != OnAudio) return;
  reason_.store(GoingHome, std::memory_order_seq_cst);
  const void* bottom = nullptr;
  size_t size = 0;
  Switch(loop_, audio_, &bottom, &size);
  reason_.store(Parked, std::memory_order_seq_cst);
}

bool MainFiber::RunHere() {
  int parked = Parked;
  if (!parkStack_ || !where_.compare_exchange_strong(parked, OnAudio, std::memory_order_seq_cst)) return false;
  const void* bottom = nullptr;
  size_t size = 0;
  Switch(audio_, loop_, &bottom, &size);
  bool home = reason_.load(std::memory_order_seq_cst) == GoingHome;
  where_.store(home ? GoingHome : Parked, std::memory_order_seq_cst);
  if (home) Nudge();
  return true;
}

void MainFiber::Nudge() {
  parkWord_.fetch_add(1, std::memory_order_seq_cst);
  if (parkAsleep_.load(std::memory_order_seq_cst)) FutexWake(&parkWord_);
}
