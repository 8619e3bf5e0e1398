// Live silence: captured frames of zero arrive in periods paced by the wall
// clock, as a sound card delivers them; the output goes nowhere.
#include <chrono>
#include <thread>

#include "platform/host/audio_host.h"

namespace {

constexpr uint32_t PeriodFrames = 256;

class NullAudio : public AudioHost {
 public:
  explicit NullAudio(uint32_t rate) : rate_(rate) {}

  bool offline() const override { return false; }
  uint32_t rate() const override { return rate_; }
  std::string describe() const override {
    return "null, " + std::to_string(rate_) + " Hz, period " + std::to_string(PeriodFrames);
  }

  void Start() override { epoch_ = std::chrono::steady_clock::now(); }

  bool ReadFrame(AudioFrame& in) override {
    if (taken_ >= Captured()) return false;
    ++taken_;
    in = AudioFrame{};
    return true;
  }

  void WaitForInput() override {
    uint64_t nextPeriod = (taken_ / PeriodFrames + 1) * PeriodFrames;
    auto at = epoch_ + std::chrono::nanoseconds(nextPeriod * 1000000000ull / rate_);
    std::this_thread::sleep_until(at);
  }

  void WriteFrame(const AudioFrame&) override {}

 private:
  // Frames delivered so far: whole periods since the start.
  uint64_t Captured() const {
    auto elapsed = std::chrono::steady_clock::now() - epoch_;
    uint64_t frames = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) * rate_ / 1000000000ull;
    return frames / PeriodFrames * PeriodFrames;
  }

  uint32_t rate_;
  uint64_t taken_ = 0;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<AudioHost> OpenNullAudio(uint32_t rate) { return std::make_unique<NullAudio>(rate); }
