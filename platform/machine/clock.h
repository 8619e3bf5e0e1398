// The machine clock and its event schedule. There is exactly one clock:
//  - offline, time is virtual: it moves only when the DSP takes a sample,
//    when the program delays, or when it waits for a key; due events run on
//    the main thread at those points, so a run is deterministic;
//  - live, time is the host's monotonic clock and a scheduler thread runs
//    each event when it falls due.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

enum class ClockMode { Offline, Live };

using EventId = uint64_t;

void ClockInit(ClockMode mode);
void ClockStart();  // live: starts the scheduler thread
void ClockStop();   // live: stops it; drops all events
ClockMode GetClockMode();

uint64_t MachineNanos();

// Background events (the timer's ticks) keep running forever; foreground
// events (scripted keys) are the machine's remaining work. When an offline
// wait finds no foreground work left, the idle hook runs instead.
EventId ScheduleEvent(uint64_t atNanos, std::function<void()> fn, bool background = false);
void CancelEvent(EventId id);
bool HasForegroundEvents();
void SetIdleHook(std::function<void()> hook);

// A request from outside the machine (a signal handler): RaiseClockRequest
// is async-signal-safe; the hook then runs where events run (offline on the
// main thread at the next point events are due, live on the scheduler
// thread within a few milliseconds).
void SetClockRequestHook(std::function<void()> hook);
void RaiseClockRequest();

// Offline: runs every event due up to the given time in time order, then sets
// the clock there. Live: does nothing (wall time moves by itself).
void AdvanceClockTo(uint64_t nanos);

namespace clock_detail {
extern std::atomic<uint64_t> virtualNow;
extern std::atomic<uint64_t> earliestDue;
}  // namespace clock_detail

// Offline, main thread: moves virtual time `nanos` on and returns true when
// no event (nor a raised request) falls due by then; otherwise leaves the
// clock as it is and returns false, and the caller takes AdvanceClockTo.
// Inline: the sample clock takes this step on every conversion.
inline bool StepClockWhileNothingDue(uint64_t nanos) {
  uint64_t to = clock_detail::virtualNow.load(std::memory_order_relaxed) + nanos;
  if (to >= clock_detail::earliestDue.load(std::memory_order_acquire)) return false;
  clock_detail::virtualNow.store(to, std::memory_order_release);
  return true;
}
// Blocks until something may have changed: offline jumps to the next event
// (or runs the idle hook when no foreground event is left); live sleeps a
// little while the scheduler thread runs events.
void IdleWait();
// The calibrated delay of the run time.
void DelayNanos(uint64_t nanos);
