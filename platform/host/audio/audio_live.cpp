// The live back-ends' common part: period render, resampling, the hand-over
// to the main loop and the bounded wait for its answer, wall-clock periods,
// priorities.
#include "platform/host/audio/audio_live.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/host/audio/rate_library.h"

namespace {

// Frames of resampled playback kept ahead of the device, against the jitter
// of the resampler's output count.
constexpr size_t Cushion = 32;
constexpr long WaitLimitNanos = 20000000;  // the main thread's longest nap

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// The share of a period the audio thread waits at most for the main loop's
// answer: the rest is left to the device and, on JACK, the clients after us.
constexpr uint64_t WaitShareNumerator = 1, WaitShareDenominator = 2;

void AddNanos(timespec& t, uint64_t nanos) {
  uint64_t total = uint64_t(t.tv_nsec) + nanos;
  t.tv_sec += time_t(total / 1000000000ull);
  t.tv_nsec = long(total % 1000000000ull);
}

int64_t NanosBetween(const timespec& a, const timespec& b) {
  return int64_t(b.tv_sec - a.tv_sec) * 1000000000ll + (b.tv_nsec - a.tv_nsec);
}

// Never 0, which marks "no outage".
int64_t MonotonicNanos() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000ll + now.tv_nsec + 1;
}

}  // namespace

int RequestRealtime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

void LiveAudio::StartDeviceThread(std::function<void()> body) {
  threadRunning_ = true;
  threadUp_ = false;
  thread_ = std::thread(std::move(body));
  for (int i = 0; i < 1000 && !threadUp_; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void LiveAudio::StopDeviceThread() {
  threadRunning_ = false;
  if (thread_.joinable()) thread_.join();
}

LiveAudio::~LiveAudio() {
  if (captureSrc_) src_delete(captureSrc_);
  if (playbackSrc_) src_delete(playbackSrc_);
}

bool LiveAudio::Prepare(uint32_t deviceRate, uint32_t machineRate, uint32_t maxFrames, std::string& error) {
  deviceRate_ = deviceRate;
  machineRate_ = machineRate;
  maxFrames_ = maxFrames;
  resampling_ = deviceRate != machineRate;
  size_t machineMax = maxFrames;
  if (captureSrc_) src_delete(captureSrc_);
  if (playbackSrc_) src_delete(playbackSrc_);
  captureSrc_ = playbackSrc_ = nullptr;
  fifoFrames_ = 0;
  primed_ = false;
  if (resampling_) {
    if (!LoadRateLibrary(error)) {
      error = "resampler: " + error;
      return false;
    }
    int err = 0;
    captureSrc_ = src_new(SRC_SINC_FASTEST, 2, &err);
    if (captureSrc_) playbackSrc_ = src_new(SRC_SINC_FASTEST, 2, &err);
    if (!playbackSrc_) {
      error = std::string("resampler: ") + src_strerror(err);
      return false;
    }
    machineMax = size_t(std::ceil(double(maxFrames) * machineRate / deviceRate)) + 256;
    fifo_.assign((4 * size_t(maxFrames) + 4 * Cushion + 512) * 2, 0.0f);
  }
  deviceIn_.assign(size_t(maxFrames) * 2, 0.0f);
  deviceOut_.assign(size_t(maxFrames) * 2, 0.0f);
  machineIn_.assign(machineMax * 2, 0.0f);
  machineOut_.assign(machineMax * 2, 0.0f);
  captureFrames_.assign(machineMax, AudioFrame{});
  outputFrames_.assign(machineMax, AudioFrame{});
  return true;
}

void LiveAudio::Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                        uint32_t frames) {
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = frames - done < maxFrames_ ? frames - done : maxFrames_;
    for (uint32_t i = 0; i < n; ++i) {
      deviceIn_[2 * i] = inLeft ? inLeft[done + i] : 0.0f;
      deviceIn_[2 * i + 1] = inRight ? inRight[done + i] : 0.0f;
    }
    ProcessInterleaved(deviceIn_.data(), deviceOut_.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      if (outLeft) outLeft[done + i] = deviceOut_[2 * i];
      if (outRight) outRight[done + i] = deviceOut_[2 * i + 1];
    }
    done += n;
  }
}

void LiveAudio::ProcessInterleaved(const float* in, float* out, uint32_t frames) {
  if (frames > maxFrames_) frames = maxFrames_;  // callers slice longer periods
  // Where the periods run, for the main loop to join: the thread's id is
  // asked once a thread (a system call that never blocks).
  if (!::pthread_equal(audioThread_, ::pthread_self())) {
    audioThread_ = ::pthread_self();
    audioTid_.store(pid_t(::syscall(SYS_gettid)), std::memory_order_relaxed);
  }
  audioCpu_.store(::sched_getcpu(), std::memory_order_relaxed);
  timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  AddNanos(deadline, uint64_t(frames) * 1000000000ull / deviceRate_ * WaitShareNumerator / WaitShareDenominator);
  uint32_t machineFrames = frames;
  if (resampling_) {
    machineFrames = RenderCapture(in, frames);
  } else {
    for (uint32_t i = 0; i < frames; ++i) captureFrames_[i] = AudioFrame{in[2 * i], in[2 * i + 1]};
  }
  periodHandler_.capture(captureFrames_.data(), outputFrames_.data(), machineFrames);
  // Same cycle: the main loop answers these very samples while we wait. A
  // loop that took nothing during the last period (a dialog, start-up) is not
  // waited for. A main loop above this thread on its CPU runs at the wake-up
  // and has answered when this thread runs again: then nobody sleeps here.
  bool wait = sameCycle_ && periodHandler_.mainKeepingUp();
  Wake();
  if (wait) WaitForOutput(deadline);
  periodHandler_.play(captureFrames_.data(), outputFrames_.data(), machineFrames, sameCycle_);
  if (resampling_) {
    RenderPlayback(machineFrames, out, frames);
  } else if (out) {
    for (uint32_t i = 0; i < frames; ++i) {
      out[2 * i] = outputFrames_[i].left;
      out[2 * i + 1] = outputFrames_[i].right;
    }
  }
}

// Sleeps until the main thread has answered the newest capture or the
// deadline has come; no lock is held and nothing is allocated.
void LiveAudio::WaitForOutput(const timespec& deadline) {
  for (;;) {
    uint32_t word = outputWord_.load(std::memory_order_seq_cst);
    if (periodHandler_.outputReady()) return;
    audioWaiting_.store(1, std::memory_order_seq_cst);
    if (periodHandler_.outputReady()) break;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t left = NanosBetween(now, deadline);
    if (left <= 0) break;
    timespec wait{time_t(left / 1000000000ll), long(left % 1000000000ll)};
    Futex(&outputWord_, FUTEX_WAIT_PRIVATE, word, &wait);
  }
  audioWaiting_.store(0, std::memory_order_seq_cst);
}

void LiveAudio::OutputDelivered() {
  if (audioWaiting_.exchange(0, std::memory_order_seq_cst) == 0) return;
  outputWord_.fetch_add(1, std::memory_order_seq_cst);
  Futex(&outputWord_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

// Device-rate capture to machine-rate frames; their count.
uint32_t LiveAudio::RenderCapture(const float* in, uint32_t frames) {
  SRC_DATA data{};
  data.data_in = in;
  data.input_frames = long(frames);
  data.data_out = machineIn_.data();
  data.output_frames = long(captureFrames_.size());
  data.src_ratio = double(machineRate_) / deviceRate_;
  if (src_process(captureSrc_, &data) != 0) data.output_frames_gen = 0;
  uint32_t made = uint32_t(data.output_frames_gen);
  for (uint32_t i = 0; i < made; ++i) captureFrames_[i] = AudioFrame{machineIn_[2 * i], machineIn_[2 * i + 1]};
  return made;
}

// Machine-rate output frames to the device's rate through the fifo; `out`
// gets exactly `frames` device frames.
void LiveAudio::RenderPlayback(uint32_t machineFrames, float* out, uint32_t frames) {
  for (uint32_t i = 0; i < machineFrames; ++i) {
    machineOut_[2 * i] = outputFrames_[i].left;
    machineOut_[2 * i + 1] = outputFrames_[i].right;
  }
  size_t capacity = fifo_.size() / 2;
  SRC_DATA data{};
  data.data_in = machineOut_.data();
  data.input_frames = long(machineFrames);
  data.data_out = fifo_.data() + 2 * fifoFrames_;
  data.output_frames = long(capacity - fifoFrames_);
  data.src_ratio = double(deviceRate_) / machineRate_;
  if (src_process(playbackSrc_, &data) == 0) fifoFrames_ += size_t(data.output_frames_gen);
  size_t want = frames + Cushion;
  if (!primed_ && fifoFrames_ < want) {
    // The resampler's own delay: start with silence in front.
    size_t pad = want - fifoFrames_;
    std::memmove(fifo_.data() + 2 * pad, fifo_.data(), fifoFrames_ * 2 * sizeof(float));
    std::memset(fifo_.data(), 0, pad * 2 * sizeof(float));
    fifoFrames_ = want;
  }
  primed_ = true;
  if (fifoFrames_ > want + 4 * Cushion) {
    size_t drop = fifoFrames_ - want;  // drift: keep the latency where it began
    std::memmove(fifo_.data(), fifo_.data() + 2 * drop, (fifoFrames_ - drop) * 2 * sizeof(float));
    fifoFrames_ -= drop;
  }
  size_t take = fifoFrames_ < frames ? fifoFrames_ : frames;
  for (size_t i = 0; i < frames; ++i) {
    if (i < take) {
      lastOut_[0] = fifo_[2 * i];
      lastOut_[1] = fifo_[2 * i + 1];
    }
    if (out) {
      out[2 * i] = lastOut_[0];
      out[2 * i + 1] = lastOut_[1];
    }
  }
  std::memmove(fifo_.data(), fifo_.data() + 2 * take, (fifoFrames_ - take) * 2 * sizeof(float));
  fifoFrames_ -= take;
}

void LiveAudio::Wake() {
  sequence_.fetch_add(1, std::memory_order_seq_cst);
  // FUTEX_WAKE never blocks; it is skipped when nobody sleeps.
  if (waiting_.exchange(0, std::memory_order_seq_cst) != 0) Futex(&sequence_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void LiveAudio::MarkFailed() {
  failed_.store(true);
  Wake();
}

void LiveAudio::WaitForInput(uint32_t seen) {
  // Caught up: a loop put below the audio thread for running long goes back above it.
  if (mainState_.load(std::memory_order_relaxed) == MainBelow) RaiseMainAgain();
  mainWaits_.store(mainWaits_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  waiting_.store(1, std::memory_order_seq_cst);
  if (sequence_.load(std::memory_order_seq_cst) != seen) return;
  timespec limit{0, WaitLimitNanos};
  mainAsleep_.store(true, std::memory_order_relaxed);
  Futex(&sequence_, FUTEX_WAIT_PRIVATE, seen, &limit);
  mainAsleep_.store(false, std::memory_order_relaxed);
}

void LiveAudio::MarkServerLost(bool lost) {
  if (serverLost_.exchange(lost) == lost) return;
  (lost ? serverLosses_ : serverReturns_).fetch_add(1);
  UpdateOutage();
}

void LiveAudio::MarkStalled(bool stalled, uint64_t sinceNanos) {
  if (stalled_.exchange(stalled) == stalled) return;
  if (stalled) stalls_.fetch_add(1);
  UpdateOutage(sinceNanos);
}

// A stall that turns into a lost server is one outage.
void LiveAudio::UpdateOutage(uint64_t sinceNanos) {
  bool out = serverLost_.load() || stalled_.load();
  int64_t start = outageStart_.load();
  if (out && start == 0) {
    outageStart_.compare_exchange_strong(start, MonotonicNanos() - int64_t(sinceNanos));
  } else if (!out && start != 0 && outageStart_.compare_exchange_strong(start, 0)) {
    lostNanos_.fetch_add(uint64_t(MonotonicNanos() - start));
  }
}

bool LiveAudio::BeginDeviceCycle() {
  deviceCycles_.fetch_add(1, std::memory_order_seq_cst);
  inDeviceCycle_.store(true, std::memory_order_seq_cst);
  if (!wallClockOwns_.load(std::memory_order_seq_cst)) return true;
  inDeviceCycle_.store(false, std::memory_order_release);
  return false;
}

void LiveAudio::TakeOverFromDevice() {
  cyclesAtTakeOver_ = DeviceCycles();
  wallClockOwns_.store(true, std::memory_order_seq_cst);
  // A cycle that began before the flag was up ends first: Process never runs
  // on two threads at once. A cycle hung inside for a whole second is left.
  for (int i = 0; i < 1000 && inDeviceCycle_.load(std::memory_order_seq_cst); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cyclesAtTakeOver_ = DeviceCycles();
}

LiveAudioCounts LiveAudio::Counts() const {
  LiveAudioCounts counts;
  counts.serverXruns = xruns_.load(std::memory_order_relaxed);
  periodHandler_.lateCounts(counts.latePeriods, counts.lateSamples);
  counts.serverLost = serverLost_.load();
  counts.serverLosses = serverLosses_.load();
  counts.serverReturns = serverReturns_.load();
  counts.stalled = stalled_.load();
  counts.stalls = stalls_.load();
  int64_t start = outageStart_.load();
  counts.outageNanos = start != 0 ? uint64_t(MonotonicNanos() - start) : 0;
  counts.lostNanos = lostNanos_.load() + counts.outageNanos;
  return counts;
}

void LiveAudio::RunOnWallClock(uint32_t periodFrames, bool countXruns, const std::function<bool()>& keepGoing) {
  uint64_t period = uint64_t(periodFrames) * 1000000000ull / deviceRate_;
  timespec next;
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  while (keepGoing()) {
    AddNanos(next, period);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (NanosBetween(next, now) > int64_t(period)) {
      if (countXruns) CountXrun();  // a whole period late: a card would have lost it
      next = now;
    }
    Process(nullptr, nullptr, nullptr, nullptr, periodFrames);
  }
}

// The main loop runs one step below the audio thread, so that it keeps up
// with it under load yet never holds it up; or, where the back-end watches
// it (`above`), one step above: the audio thread's wake-up then runs the
// main loop at once, which has answered when the audio thread runs again,
// so that the audio thread neither sleeps nor is woken each period. A main
// loop above that runs long is put below (PutMainLoopBelow). The priority
// is tried on a thread of its own now, for the report, and taken by the
// main thread when its loop starts: threads started before then (the
// console's) stay at normal priority instead of inheriting it.
void LiveAudio::SettlePriorities(int audioPriority, bool above) {
  audioPriority_ = audioPriority;
  mainPriority_ = 0;
  mainAbove_ = false;
  if (audioPriority <= 1) {
    mainRefusal = audioPriority == 0 ? "the audio thread has none" : "no priority is left below the audio thread's";
    return;
  }
  if (above && audioPriority < ::sched_get_priority_max(SCHED_FIFO)) {
    int refused = 0;
    std::thread probe([&] { refused = RequestRealtime(audioPriority + 1); });
    probe.join();
    if (refused == 0) {
      mainPriority_ = audioPriority + 1;
      mainAbove_ = true;
      return;
    }
  }
  int error = 0;
  std::thread probe([&] { error = RequestRealtime(audioPriority - 1); });
  probe.join();
  if (error == 0) {
    mainPriority_ = audioPriority - 1;
  } else {
    mainRefusal = error == EPERM ? "no real-time rights" : std::strerror(error);
  }
}

// The main loop at real-time priority runs on the audio thread's CPU, and
// the audio thread stays there: each period's hand-over is then a switch
// on one CPU (the audio thread blocks, the main loop runs at once; its
// answer puts the audio thread back ahead of it) instead of two wake-ups
// across CPUs, which cost more CPU time than the main loop's own work and
// come late now and then.
void LiveAudio::MainLoopStarted() {
  if (mainRaised_ || mainPriority_ <= 0 || RequestRealtime(mainPriority_) != 0) return;
  mainThread_ = ::pthread_self();
  mainTid_.store(pid_t(::syscall(SYS_gettid)), std::memory_order_relaxed);
  mainRaised_ = true;
  if (mainAbove_) mainState_.store(MainAbove, std::memory_order_seq_cst);
  int cpu = audioCpu_.load(std::memory_order_relaxed);
  pid_t audio = audioTid_.load(std::memory_order_relaxed);
  if (cpu < 0 || audio <= 0 || pinned_) return;
  if (::sched_getaffinity(0, sizeof mainCpus_, &mainCpus_) != 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // By thread id: a thread that has just ended (a lost server's) is only an error.
  if (::sched_setaffinity(audio, sizeof one, &one) != 0) return;
  pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

// The audio thread stays on its CPU; the main loop gets its CPUs back.
void LiveAudio::LowerMainThread() {
  if (!mainRaised_ || !::pthread_equal(mainThread_, ::pthread_self())) return;
  mainRaised_ = false;
  // A thread putting the loop below the audio thread just now ends that
  // first (one system call), so that normal priority is what stays.
  for (int i = 0; i < 100000; ++i) {
    int state = mainState_.load(std::memory_order_seq_cst);
    if (state != MainDemoting && mainState_.compare_exchange_strong(state, MainNormal)) break;
    ::sched_yield();
  }
  sched_param param{};
  ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
  if (pinned_) ::sched_setaffinity(0, sizeof mainCpus_, &mainCpus_);
  pinned_ = false;
}

// Off the audio thread: a main loop above the audio thread that is running
// (not asleep on its input) goes below it, so that the audio thread can
// play its periods, late, until the loop waits for input again.
void LiveAudio::PutMainLoopBelow() {
  if (mainAsleep_.load(std::memory_order_seq_cst)) return;
  int state = MainAbove;
  if (!mainState_.compare_exchange_strong(state, MainDemoting)) return;
  sched_param param{};
  param.sched_priority = audioPriority_ - 1;
  ::sched_setscheduler(mainTid_.load(), SCHED_FIFO, &param);
  mainState_.store(MainBelow, std::memory_order_seq_cst);
}

void LiveAudio::WatchMainLoop() {
  uint32_t waits = mainWaits_.load(std::memory_order_seq_cst);
  if (waits == watchedWaits_) PutMainLoopBelow();
  watchedWaits_ = waits;
}

void LiveAudio::RaiseMainAgain() {
  sched_param param{};
  param.sched_priority = mainPriority_;
  if (::sched_setscheduler(0, SCHED_FIFO, &param) == 0) mainState_.store(MainAbove, std::memory_order_seq_cst);
}

std::string LiveAudio::Details(const std::string& what, uint32_t period) const {
  std::string text = what + ", " + std::to_string(deviceRate_) + " Hz, period " + std::to_string(period);
  if (deviceRate_ != machineRate_) text += ", DSP at " + std::to_string(machineRate_) + " Hz (resampled)";
  text += sameCycle_ ? ", same cycle" : ", one period later";
  text += audioPriority_ > 0 ? ", audio thread real-time priority " + std::to_string(audioPriority_)
                             : ", audio thread at normal priority";
  text += mainPriority_ > 0 ? ", main loop real-time priority " + std::to_string(mainPriority_)
                            : ", main loop at normal priority (" + mainRefusal + ")";
  return text;
}
