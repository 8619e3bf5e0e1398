// What the live back-ends (JACK, ALSA, null) share: the period render on the
// audio thread with resampling between the device's rate and the machine's,
// the hand-over to the main thread and the bounded wait for its answer, the
// counts of what was lost, periods paced by the wall clock, and the
// real-time priorities of the audio thread and the main loop.
#pragma once
#include <pthread.h>
#include <samplerate.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/audio/audio_host.h"
#include "platform/host/audio/main_fiber.h"

class LiveAudio : public AudioHost {
 public:
  ~LiveAudio() override;

  bool offline() const override { return false; }
  uint32_t rate() const override { return machineRate_; }
  uint32_t InputSequence() const override { return sequence_.load(std::memory_order_acquire); }
  void WaitForInput(uint32_t seen) override;
  bool failed() const override { return failed_.load(); }
  uint64_t xruns() const override { return xruns_.load(); }
  LiveAudioCounts Counts() const override;
  void MainLoopStarted() override;
  void MainLoopPaused() override { LowerMainThread(); }
  void OutputDelivered() override;

 protected:
  // Sizes every buffer for periods up to `maxFrames` device frames; on the
  // main thread, before the stream starts. False with a reason on failure.
  bool Prepare(uint32_t deviceRate, uint32_t machineRate, uint32_t maxFrames, std::string& error);
  // One device period on the audio thread. Null inputs are silence; null
  // outputs discard. No lock, no allocation, no blocking call. `deviceCycle`:
  // the device's own cycle, which may run the main loop's answer itself
  // (AllowLoopOnAudioThread); the wall clock's periods never do.
  void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, uint32_t frames,
               bool deviceCycle = false);
  // The same for interleaved stereo buffers.
  void ProcessInterleaved(const float* in, float* out, uint32_t frames, bool deviceCycle = false);
  // Before the stream starts: with a main loop above the audio thread, the
  // device's cycles run the loop's period themselves (see MainFiber) while
  // the loop is real-time.
  void AllowLoopOnAudioThread(bool allowed) { fiberAllowed_ = allowed && MainFiber::available(); }
  void CountXrun() { xruns_.fetch_add(1, std::memory_order_relaxed); }
  void MarkFailed();
  void SetLatencyMode(bool sameCycle) { sameCycle_ = sameCycle; }
  void SetPeriodHandler(const LivePeriod& handler) { periodHandler_ = handler; }
  bool sameCycle() const { return sameCycle_; }
  // The server went away (true) or came back (false).
  void MarkServerLost(bool lost);
  bool serverLost() const { return serverLost_.load(); }
  // The server or device stopped running cycles (true) or runs them again
  // (false), its last cycle `sinceNanos` ago. Lock-free: the ALSA device
  // thread calls it too.
  void MarkStalled(bool stalled, uint64_t sinceNanos = 0);
  bool stalled() const { return stalled_.load(); }
  // The hand-over between the device's cycles and the wall clock that
  // stands in for a stalled device. The device's cycle runs Process only
  // while BeginDeviceCycle() says so; otherwise it plays silence, and the
  // wall clock sees that the device runs again.
  bool BeginDeviceCycle();
  void EndDeviceCycle() { inDeviceCycle_.store(false, std::memory_order_release); }
  uint64_t DeviceCycles() const { return deviceCycles_.load(std::memory_order_acquire); }
  // The wall clock takes over (once the cycle under way, if any, is done);
  // it gives the periods back once the device cycled again.
  void TakeOverFromDevice();
  bool DeviceCycledSinceTakeOver() const { return DeviceCycles() != cyclesAtTakeOver_; }
  void GiveBackToDevice() { wallClockOwns_.store(false, std::memory_order_seq_cst); }
  // Periods of silent capture paced by the wall clock, on the calling
  // thread, while `keepGoing()` holds; late wake-ups count as xruns when
  // `countXruns`.
  void RunOnWallClock(uint32_t periodFrames, bool countXruns, const std::function<bool()>& keepGoing);
  // Once the audio thread has its priority (`audioPriority`, 0 for none):
  // finds out whether the main loop may run just below it, or, with
  // `above`, just above it when the system allows that.
  void SettlePriorities(int audioPriority, bool above = false);
  // Off the audio thread, when the device reports an xrun: a main loop above
  // the audio thread that is running (not asleep on its input) goes below
  // it until it next waits for input.
  void PutMainLoopBelow();
  // The same for a watcher that calls it now and then: the main loop has
  // not waited for input since the last call.
  void WatchMainLoop();
  // Gives the main thread its normal priority back (on the main thread).
  void LowerMainThread();
  // The rate, period, latency and priority words of describe().
  std::string Details(const std::string& what, uint32_t period) const;
  // For back-ends that drive their device from a thread of their own: runs
  // `body` there, which loops while DeviceThreadRunning() and calls
  // DeviceThreadUp() once it has asked for its priority. Waits a moment for
  // that, so the report that follows can say whether it was granted.
  void StartDeviceThread(std::function<void()> body);
  void StopDeviceThread();
  bool DeviceThreadRunning() const { return threadRunning_.load(); }
  void DeviceThreadUp() { threadUp_ = true; }

  uint32_t deviceRate_ = 44100;
  uint32_t machineRate_ = 44100;

 private:
  void Wake();
  void WakeSleepers();
  void WaitForOutput(const struct timespec& deadline);
  void RaiseMainAgain();
  uint32_t RenderCapture(const float* in, uint32_t frames);
  void RenderPlayback(uint32_t machineFrames, float* out, uint32_t frames);

  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint32_t> waiting_{0};
  std::atomic<uint64_t> xruns_{0};
  std::atomic<bool> failed_{false};
  bool sameCycle_ = true;
  LivePeriod periodHandler_{};
  // The audio thread's wait for the main thread's answer.
  std::atomic<uint32_t> outputWord_{0};
  std::atomic<uint32_t> audioWaiting_{0};
  // An outage is a stretch of periods on the wall clock: the server lost,
  // or the server or device stalled.
  void UpdateOutage(uint64_t sinceNanos = 0);
  std::atomic<bool> serverLost_{false};
  std::atomic<uint32_t> serverLosses_{0}, serverReturns_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<uint32_t> stalls_{0};
  std::atomic<int64_t> outageStart_{0};  // monotonic nanoseconds; 0: no outage
  std::atomic<uint64_t> lostNanos_{0};   // outages that ended
  std::atomic<uint64_t> deviceCycles_{0};
  std::atomic<bool> inDeviceCycle_{false}, wallClockOwns_{false};
  uint64_t cyclesAtTakeOver_ = 0;
  int audioPriority_ = 0;
  int mainPriority_ = 0;      // 0: the main loop stays at normal priority
  bool mainAbove_ = false;    // mainPriority_ is above the audio thread's
  // The loop's periods on the audio thread: allowed by the back-end, on
  // while the loop is real-time.
  bool fiberAllowed_ = false;
  std::atomic<bool> fiberOn_{false};
  MainFiber fiber_;
  // Where the main loop is: at normal priority, above the audio thread,
  // being put below it, below it.
  enum MainState : int { MainNormal, MainAbove, MainDemoting, MainBelow };
  std::atomic<int> mainState_{MainNormal};
  std::atomic<pid_t> mainTid_{0};
  // The main loop's waits for input, and whether it is asleep in one.
  std::atomic<uint32_t> mainWaits_{0};
  std::atomic<bool> mainAsleep_{false};
  uint32_t watchedWaits_ = 0;  // WatchMainLoop's
  std::string mainRefusal = "the audio thread has none";  // why it does
  std::atomic<bool> mainRaised_{false};
  pthread_t mainThread_{};
  // The thread that ran the last period (its id for the main thread) and
  // its CPU; the CPUs the main loop had before it joined that one.
  pthread_t audioThread_{};  // audio thread only
  std::atomic<pid_t> audioTid_{0};
  std::atomic<int> audioCpu_{-1};
  bool pinned_ = false;
  cpu_set_t mainCpus_{};
  uint32_t maxFrames_ = 0;
  bool resampling_ = false;
  SRC_STATE* captureSrc_ = nullptr;
  SRC_STATE* playbackSrc_ = nullptr;
  std::vector<float> deviceIn_, machineIn_, machineOut_, deviceOut_;
  std::vector<AudioFrame> captureFrames_, outputFrames_;
  // Resampled playback waiting for the device, interleaved.
  std::vector<float> fifo_;
  size_t fifoFrames_ = 0;
  bool primed_ = false;
  float lastOut_[2] = {0, 0};
  std::atomic<bool> threadRunning_{false}, threadUp_{false};
  std::thread thread_;
};

// Asks for real-time scheduling of the calling thread; 0 when granted, else
// the error.
int RequestRealtime(int priority);
