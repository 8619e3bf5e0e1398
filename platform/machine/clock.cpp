// Machine clock: virtual time offline, monotonic wall time live.
#include "platform/machine/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct Event {
  std::function<void()> fn;
  bool background;
};

ClockMode mode = ClockMode::Offline;
using clock_detail::virtualNow;
using clock_detail::earliestDue;
std::chrono::steady_clock::time_point liveEpoch;

std::mutex scheduleLock;
std::condition_variable scheduleChanged;
// Ordered by (time, id): events at the same time run in the order scheduled.
std::map<std::pair<uint64_t, EventId>, Event> schedule;
std::map<EventId, uint64_t> eventTimes;
EventId nextId = 1;
int foregroundCount = 0;
std::function<void()> idleHook;

// A raised request makes everything look due, so that the sample clock's
// next advance takes the slow path and runs the request hook.
std::atomic<bool> requestRaised{false};
std::function<void()> requestHook;
constexpr auto LongestSchedulerSleep = std::chrono::milliseconds(20);  // live: how soon a request is seen

void NoteEarliest() {
  uint64_t due = schedule.empty() ? ~0ull : schedule.begin()->first.first;
  earliestDue.store(requestRaised.load() ? 0 : due, std::memory_order_release);
}

void RunRequest() {
  if (!requestRaised.exchange(false)) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(scheduleLock);
    hook = requestHook;
    NoteEarliest();
  }
  if (hook) hook();
}

std::thread scheduler;
bool schedulerRunning = false;

// Removes and returns the earliest event due at or before `limit`.
bool TakeDue(uint64_t limit, uint64_t& when, Event& event) {
  std::lock_guard<std::mutex> guard(scheduleLock);
  if (schedule.empty() || schedule.begin()->first.first > limit) return false;
  auto it = schedule.begin();
  when = it->first.first;
  event = std::move(it->second);
  eventTimes.erase(it->first.second);
  if (!event.background) --foregroundCount;
  schedule.erase(it);
  NoteEarliest();
  return true;
}

void SchedulerThread() {
  std::unique_lock<std::mutex> guard(scheduleLock);
  while (schedulerRunning) {
    if (requestRaised.load()) {
      guard.unlock();
      RunRequest();
      guard.lock();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (schedule.empty()) {
      scheduleChanged.wait_until(guard, now + LongestSchedulerSleep);
      continue;
    }
    uint64_t due = schedule.begin()->first.first;
    auto wakeAt = liveEpoch + std::chrono::nanoseconds(due);
    if (now < wakeAt) {
      scheduleChanged.wait_until(guard, std::min(wakeAt, now + LongestSchedulerSleep));
      continue;
    }
    guard.unlock();
    uint64_t when;
    Event event;
    if (TakeDue(due, when, event)) event.fn();
    guard.lock();
  }
}

}  // namespace

namespace clock_detail {

std::atomic<uint64_t> virtualNow{0};
// The time of the earliest event (all ones when none), kept beside the
// schedule so the sample clock's per-sample advance needs no lock when
// nothing is due.
std::atomic<uint64_t> earliestDue{~0ull};

}  // namespace clock_detail

void ClockInit(ClockMode m) {
  ClockStop();
  mode = m;
  virtualNow = 0;
  liveEpoch = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(scheduleLock);
  schedule.clear();
  eventTimes.clear();
  foregroundCount = 0;
  idleHook = nullptr;
  requestHook = nullptr;
  requestRaised = false;
  NoteEarliest();
}

void ClockStart() {
  if (mode != ClockMode::Live || schedulerRunning) return;
  schedulerRunning = true;
  scheduler = std::thread(SchedulerThread);
}

void ClockStop() {
  {
    std::lock_guard<std::mutex> guard(scheduleLock);
    if (!schedulerRunning) return;
    schedulerRunning = false;
    scheduleChanged.notify_all();
  }
  scheduler.join();
  std::lock_guard<std::mutex> guard(scheduleLock);
  schedule.clear();
  NoteEarliest();
  eventTimes.clear();
  foregroundCount = 0;
}

ClockMode GetClockMode() { return mode; }

uint64_t MachineNanos() {
  if (mode == ClockMode::Offline) return virtualNow.load(std::memory_order_acquire);
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - liveEpoch)
                      .count());
}

EventId ScheduleEvent(uint64_t atNanos, std::function<void()> fn, bool background) {
  std::lock_guard<std::mutex> guard(scheduleLock);
  EventId id = nextId++;
  schedule.emplace(std::make_pair(atNanos, id), Event{std::move(fn), background});
  NoteEarliest();
  eventTimes[id] = atNanos;
  if (!background) ++foregroundCount;
  scheduleChanged.notify_all();
  return id;
}

void CancelEvent(EventId id) {
  std::lock_guard<std::mutex> guard(scheduleLock);
  auto t = eventTimes.find(id);
  if (t == eventTimes.end()) return;
  auto it = schedule.find({t->second, id});
  if (it != schedule.end()) {
    if (!it->second.background) --foregroundCount;
    schedule.erase(it);
    NoteEarliest();
  }
  eventTimes.erase(t);
}

bool HasForegroundEvents() {
  std::lock_guard<std::mutex> guard(scheduleLock);
  return foregroundCount > 0;
}

void SetIdleHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(scheduleLock);
  idleHook = std::move(hook);
}

void SetClockRequestHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(scheduleLock);
  requestHook = std::move(hook);
}

void RaiseClockRequest() {
  requestRaised.store(true);
  earliestDue.store(0, std::memory_order_release);
}

namespace {

// The part of AdvanceClockTo that runs a raised request and the due events,
// kept out of line so that the check before it stays small enough to inline
// into the sample clock.
[[gnu::noinline]] void AdvanceThroughEvents(uint64_t nanos) {
  RunRequest();
  uint64_t when;
  Event event;
  while (TakeDue(nanos, when, event)) {
    if (when > virtualNow) virtualNow = when;
    event.fn();
  }
  if (nanos > virtualNow) virtualNow = nanos;
}

}  // namespace

void AdvanceClockTo(uint64_t nanos) {
  if (mode != ClockMode::Offline) return;
  if (nanos < earliestDue.load(std::memory_order_acquire)) {  // nothing due: no lock
    // Only the main thread moves virtual time: a plain release store will do.
    if (nanos > virtualNow.load(std::memory_order_relaxed)) virtualNow.store(nanos, std::memory_order_release);
    return;
  }
  AdvanceThroughEvents(nanos);
}

void IdleWait() {
  if (mode == ClockMode::Live) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  RunRequest();
  std::function<void()> hook;
  uint64_t next = 0;
  {
    std::lock_guard<std::mutex> guard(scheduleLock);
    if (foregroundCount == 0) hook = idleHook;
    if (!schedule.empty()) next = schedule.begin()->first.first;
  }
  if (hook) {
    hook();
    return;
  }
  if (next == 0 && virtualNow == 0) next = 1;
  AdvanceClockTo(next > virtualNow ? next : virtualNow.load());
}

void DelayNanos(uint64_t nanos) {
  if (mode == ClockMode::Offline) {
    AdvanceClockTo(virtualNow + nanos);
  } else {
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
  }
}
