// The main loop's flow as a context that the audio thread can run for a
// period: when the loop waits for input it parks (a switch in user space,
// no system call), and the audio thread's next cycle resumes it on its own
// thread, so that the period is answered without a wake-up or a kernel
// switch. The main thread meanwhile sleeps on a small stack of its own; it
// takes the loop back when no cycle comes (a stalled or lost device: no
// input within the wait's limit, or periods made by another thread) and
// when the loop asks to go home (it leaves its real-time state). Only
// x86-64 has the switch; elsewhere `available()` is false.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class MainFiber {
 public:
  MainFiber() = default;
  ~MainFiber();
  MainFiber(const MainFiber&) = delete;
  MainFiber& operator=(const MainFiber&) = delete;

  static bool available();
  // On the main thread, before the loop parks the first time: the main
  // thread's stack bounds and the waiting stack. False when either fails.
  bool Prepare();
  bool prepared() const { return parkStack_ != nullptr; }

  // On the loop, whichever thread runs it: parks until `sequence` moves on
  // from `seen` and a thread runs the loop again. The main thread takes it
  // after `limitNanos` without new input, as a plain wait would end.
  void Park(const std::atomic<uint32_t>& sequence, uint32_t seen, long limitNanos);
  // On the loop: when the audio thread runs it, back to the main thread.
  void GoHome();
  bool onAudioThread() const { return where_.load(std::memory_order_seq_cst) == OnAudio; }

  // On the audio thread in its cycle: runs a parked loop here until it
  // parks again (or asks to go home); false, at once, when the loop was not
  // parked.
  bool RunHere();
  // From a thread that made input without running the loop: the main
  // thread takes a parked loop (a system call only when it sleeps).
  void Nudge();

 private:
  struct Context {
    void* sp = nullptr;
    void* fake = nullptr;  // the address sanitizer's fake stack
    const void* bottom = nullptr;
    size_t size = 0;
  };
  enum Where : int { OnMain, Parked, OnAudio, GoingHome };

  static void ParkEntry(void* self);
  void ParkLoop();  // never returns
  // Switches from `from` (the running context) to `to`; returns when some
  // thread switches back to `from`, with the stack it came from.
  static void Switch(Context& from, const Context& to, const void** cameBottom, size_t* cameSize);

  Context loop_, park_, audio_;
  std::atomic<int> where_{OnMain};
  std::atomic<int> reason_{Parked};  // what a loop leaving the audio thread asked for
  const std::atomic<uint32_t>* sequence_ = nullptr;
  std::atomic<uint32_t> seen_{0};    // the loop's last input when it parked
  long limitNanos_ = 0;
  std::atomic<uint32_t> parkWord_{0};
  std::atomic<bool> parkAsleep_{false};
  void* parkStack_ = nullptr;
  size_t parkStackSize_ = 0;
};
