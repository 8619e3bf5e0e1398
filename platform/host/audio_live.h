// What the live back-ends (JACK, ALSA, null) share: the period render on the
// audio thread with resampling between the device's rate and the machine's,
// the wake-up of the main thread, the xrun count and real-time priority.
#pragma once
#include <samplerate.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/audio_host.h"

class LiveAudio : public AudioHost {
 public:
  ~LiveAudio() override;

  bool offline() const override { return false; }
  uint32_t rate() const override { return machineRate_; }
  uint32_t InputSequence() const override { return sequence_.load(std::memory_order_acquire); }
  void WaitForInput(uint32_t seen) override;
  bool failed() const override { return failed_.load(); }
  uint64_t xruns() const override { return xruns_.load(); }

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
  // The period and priority words of describe().
  std::string Details(const std::string& what, uint32_t period, bool realtime) const;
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
  uint32_t RenderCapture(const float* in, uint32_t frames);
  void RenderPlayback(uint32_t machineFrames, float* out, uint32_t frames);

  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint32_t> waiting_{0};
  std::atomic<uint64_t> xruns_{0};
  std::atomic<bool> failed_{false};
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

// Asks for real-time scheduling of the calling thread; true when granted.
bool RequestRealtime(int priority);
