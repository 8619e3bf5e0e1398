// Live silence: an audio thread paced by the wall clock delivers periods of
// zero capture, as a sound card would, and the output goes nowhere. A period
// the thread wakes too late for counts as an xrun.
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "platform/host/audio_live.h"

namespace {

constexpr uint32_t PeriodFrames = 256;
constexpr int Priority = 70;

void AddNanos(timespec& t, uint64_t nanos) {
  uint64_t total = uint64_t(t.tv_nsec) + nanos;
  t.tv_sec += time_t(total / 1000000000ull);
  t.tv_nsec = long(total % 1000000000ull);
}

int64_t NanosBetween(const timespec& a, const timespec& b) {
  return int64_t(b.tv_sec - a.tv_sec) * 1000000000ll + (b.tv_nsec - a.tv_nsec);
}

class NullAudio : public LiveAudio {
 public:
  explicit NullAudio(const LiveAudioRequest& r) {
    std::string unused;
    Prepare(r.rate, r.rate, PeriodFrames, unused);
  }
  ~NullAudio() override { Stop(); }

  std::string describe() const override { return Details("null", PeriodFrames, realtime_); }

  void Start() override {
    StartDeviceThread([this] { Run(); });
  }

  void Stop() override { StopDeviceThread(); }

 private:
  void Run() {
    realtime_ = RequestRealtime(Priority);
    DeviceThreadUp();
    uint64_t period = uint64_t(PeriodFrames) * 1000000000ull / deviceRate_;
    timespec next;
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (DeviceThreadRunning()) {
      AddNanos(next, period);
      ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (NanosBetween(next, now) > int64_t(period)) {
        CountXrun();  // a whole period late: the card would have lost it
        next = now;
      }
      Process(nullptr, nullptr, nullptr, nullptr, PeriodFrames);
    }
  }

  std::atomic<bool> realtime_{false};
};

}  // namespace

std::unique_ptr<AudioHost> OpenNullAudio(const LiveAudioRequest& request) {
  return std::make_unique<NullAudio>(request);
}
