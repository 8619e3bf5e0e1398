// Benchmarks of the interrupt lock, which the main loop takes on every key
// pass and every port the program reaches through a handler: an
// uncontended lock and unlock, a handler that chains to another (the lock
// taken again on its thread), and a key pass of the key sender under the
// lock with a tap waiting (target: at most 1 us each, far below a period).
#include <benchmark/benchmark.h>

#include "platform/host/keys/key_sender.h"
#include "platform/machine/interrupts.h"

namespace {

void BM_InterruptLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    LockInterrupts();
    UnlockInterrupts();
  }
  state.counters["target_ns"] = 1000;
}

int handled = 0;
void Inner(Registers& regs) { regs.ax = uint16_t(++handled); }
void Outer(Registers& regs) { CallInterruptRoutine(Inner, regs); }

void BM_ChainedHandler(benchmark::State& state) {
  SetVector(0x60, Outer);
  Registers regs;
  for (auto _ : state) {
    Intr(0x60, regs);
    benchmark::DoNotOptimize(regs.ax);
  }
  SetVector(0x60, nullptr);
  state.counters["target_ns"] = 1000;
}

// Each round: a tap queued, then the passes that take it down and up.
void BM_KeyPassUnderTheLock(benchmark::State& state) {
  KeySender sender;
  KeyBytes out;
  out.reserve(4096);
  uint32_t tick = 100;
  sender.HandlerChanged(true, tick, out);
  sender.PassEnded(tick, out);
  const KeyChord space = {KeyCode{0x39, false, false}};
  size_t passes = 0;
  for (auto _ : state) {
    out.clear();
    sender.Tap(space, tick, out);
    while (sender.Waiting()) {
      tick += 2;
      InterruptGuard guard;
      sender.TickMoved(tick, out);
      sender.PassEnded(tick, out);
      ++passes;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["passes_per_tap"] = double(passes) / double(state.iterations());
  state.counters["target_ns"] = 1000;
}

}  // namespace

BENCHMARK(BM_InterruptLockUnlock);
BENCHMARK(BM_ChainedHandler);
BENCHMARK(BM_KeyPassUnderTheLock);
BENCHMARK_MAIN();
