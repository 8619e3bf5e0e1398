// The interrupt lock: re-entrant on its thread, exclusive between threads,
// given up whole while a handler waits with interrupts enabled, and safe
// for a real-time thread that waits for a thread of normal priority.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/machine/interrupts.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the lock on a thread of its own; true when it got it within `ms`
// (the caller's hold is given up afterwards while that thread finishes).
bool OtherThreadGetsTheLock(int ms) {
  std::atomic<bool> got{false};
  std::thread other([&] {
    LockInterrupts();
    got = true;
    UnlockInterrupts();
  });
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!got && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool result = got;
  // Whatever the caller holds, it gives up while the other thread finishes.
  WithInterruptsEnabled([](void* t) { static_cast<std::thread*>(t)->join(); }, &other);
  return result;
}

TEST(InterruptLock, ReentrantHereExclusiveElsewhereAndGivenUpWholeWhileEnabled) {
  LockInterrupts();
  LockInterrupts();  // a handler calling another
  EXPECT_FALSE(OtherThreadGetsTheLock(50));
  UnlockInterrupts();
  EXPECT_FALSE(OtherThreadGetsTheLock(50)) << "still held once";
  LockInterrupts();
  struct Seen {
    bool other = false;
  } seen;
  WithInterruptsEnabled([](void* ctx) { static_cast<Seen*>(ctx)->other = OtherThreadGetsTheLock(2000); }, &seen);
  EXPECT_TRUE(seen.other) << "the lock was not given up while the handler waited";
  UnlockInterrupts();
  EXPECT_FALSE(OtherThreadGetsTheLock(50)) << "taken back at its depth of two";
  UnlockInterrupts();
  EXPECT_TRUE(OtherThreadGetsTheLock(2000));
  UnlockInterrupts();  // not held: nothing happens
  EXPECT_TRUE(OtherThreadGetsTheLock(2000));
}

double ThreadCpuMs() {
  timespec t;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A thread on `cpu` at the policy and priority given; false when the
// system does not allow it (no real-time privilege).
bool StartPinned(pthread_t& thread, int cpu, int policy, int priority, void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::pthread_attr_setaffinity_np(&attr, sizeof set, &set);
  ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  ::pthread_attr_setschedpolicy(&attr, policy);
  sched_param param{};
  param.sched_priority = priority;
  ::pthread_attr_setschedparam(&attr, &param);
  bool ok = ::pthread_create(&thread, &attr, fn, arg) == 0;
  ::pthread_attr_destroy(&attr);
  return ok;
}

struct Inversion {
  std::atomic<bool> held{false}, busyDone{false};
  double waitedMs = -1;
};

// The holder: a thread of normal priority inside a handler, 60 ms of work.
void* Holder(void* arg) {
  auto* s = static_cast<Inversion*>(arg);
  LockInterrupts();
  s->held = true;
  double start = ThreadCpuMs();
  while (ThreadCpuMs() - start < 60) {
  }
  UnlockInterrupts();
  return nullptr;
}

// A busy real-time thread of middle priority on the same core, 600 ms.
void* Busy(void* arg) {
  auto* s = static_cast<Inversion*>(arg);
  auto end = Clock::now() + std::chrono::milliseconds(600);
  while (Clock::now() < end) {
  }
  s->busyDone = true;
  return nullptr;
}

// The main loop at real-time priority: it asks for the lock while the busy
// thread keeps the holder off the core.
void* Waiter(void* arg) {
  auto* s = static_cast<Inversion*>(arg);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto asked = Clock::now();
  LockInterrupts();
  s->waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  UnlockInterrupts();
  return nullptr;
}

// Without priority inheritance the waiter would wait for the busy thread
// to finish (about 600 ms); with it, only for the holder's own work.
TEST(InterruptLock, ARealTimeWaiterLiftsTheHolderAboveABusyThread) {
  int cpu = ::sched_getcpu();
  ASSERT_GE(cpu, 0);
  Inversion s;
  pthread_t holder, busy, waiter;
  ASSERT_TRUE(StartPinned(holder, cpu, SCHED_OTHER, 0, Holder, &s));
  while (!s.held) std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (!StartPinned(busy, cpu, SCHED_FIFO, 10, Busy, &s)) {
    ::pthread_join(holder, nullptr);
    GTEST_SKIP() << "no real-time scheduling here";
  }
  bool waiting = StartPinned(waiter, cpu, SCHED_FIFO, 20, Waiter, &s);
  ::pthread_join(busy, nullptr);
  if (waiting) ::pthread_join(waiter, nullptr);
  ::pthread_join(holder, nullptr);
  ASSERT_TRUE(waiting);
  EXPECT_GE(s.waitedMs, 0);
  EXPECT_LT(s.waitedMs, 300) << "the real-time waiter waited for the busy thread";
}

}  // namespace
