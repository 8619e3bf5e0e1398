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
  void OutputDelivered() override;

 protected:
  // Sizes every buffer for periods up to `maxFrames` device frames; on the
  // main thread, before the stream starts. False with a reason on failure.
  bool Prepare(uint32_t deviceRate, uint32_t machineRate, uint32_t maxFrames, std::string& error);
  // One device period on the audio thread. Null inputs are silence; null
  // outputs discard. No lock, no allocation, no blocking call.
  void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, uint32_t frames);
  // The same for interleaved stereo buffers.
  void ProcessInterleaved(const float* in, float* out, uint32_t frames);
  void CountXrun() { xruns_.fetch_add(1, std::memory_order_relaxed); }
  void MarkFailed();
  void SetLatencyMode(bool sameCycle) { sameCycle_ = sameCycle; }
  void SetPeriodHandler(const LivePeriod& handler) { periodHandler_ = handler; }
  bool sameCycle() const { return sameCycle_; }
  // The server went away (true) or came back (false).
  void MarkServerLost(bool lost);
  bool serverLost() const { return serverLost_.load(); }
  // Periods of silent capture paced by the wall clock, on the calling
  // thread, while `keepGoing()` holds; late wake-ups count as xruns when
  // `countXruns`.
  void RunOnWallClock(uint32_t periodFrames, bool countXruns, const std::function<bool()>& keepGoing);
  // Once the audio thread has its priority (`audioPriority`, 0 for none):
  // finds out whether the main loop may run just below it.
  void SettlePriorities(int audioPriority);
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
  void WaitForOutput(const struct timespec& deadline);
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
  std::atomic<bool> serverLost_{false};
  std::atomic<uint32_t> serverLosses_{0}, serverReturns_{0};
  int audioPriority_ = 0;
  int mainPriority_ = 0;      // 0: the main loop stays at normal priority
  std::string mainRefusal = "the audio thread has none";  // why it does
  std::atomic<bool> mainRaised_{false};
  pthread_t mainThread_{};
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
