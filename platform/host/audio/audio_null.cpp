// Live silence: an audio thread paced by the wall clock delivers periods of
// zero capture, as a sound card would, and the output goes nowhere. A period
// the thread wakes too late for counts as an xrun.
#include <atomic>

#include "platform/host/audio/audio_live.h"

namespace {

constexpr uint32_t PeriodFrames = 256;
constexpr int Priority = 70;

class NullAudio : public LiveAudio {
 public:
  explicit NullAudio(const LiveAudioRequest& r) {
    std::string unused;
    SetLatencyMode(r.sameCycle);
    SetPeriodHandler(r.periodHandler);
    Prepare(r.rate, r.rate, PeriodFrames, unused);
  }
  ~NullAudio() override { Stop(); }

  std::string describe() const override { return Details("null", PeriodFrames); }

  bool Start(std::string&) override {
    StartDeviceThread([this] { Run(); });
    SettlePriorities(realtime_ ? Priority : 0);
    return true;
  }

  void Stop() override {
    StopDeviceThread();
    LowerMainThread();
  }

 private:
  void Run() {
    realtime_ = RequestRealtime(Priority) == 0;
    DeviceThreadUp();
    RunOnWallClock(PeriodFrames, true, [this] { return DeviceThreadRunning(); });
  }

  std::atomic<bool> realtime_{false};
};

}  // namespace

std::unique_ptr<AudioHost> OpenNullAudio(const LiveAudioRequest& request) {
  return std::make_unique<NullAudio>(request);
}
