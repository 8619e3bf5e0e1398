// Live audio through ALSA: one device opened for capture and playback, the
// two streams linked so they start together, served by an audio thread that
// reads one period, renders it and writes it: in the same pass the main loop
// answers that period (same cycle) or the one before. Xruns are counted and
// the streams restarted; a device that keeps failing is left, and the
// machine runs on the wall clock, as it does while a device delivers no
// period for a while (stalled). Failures are named from ALSA's error codes.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/audio/audio_live.h"
#include "platform/host/audio/live_libraries.h"

namespace {

constexpr snd_pcm_uframes_t WantedPeriod = 256;
constexpr unsigned Periods = 3;
constexpr int Priority = 70;
constexpr int WaitMillis = 200;
constexpr int FailureLimit = 100;
// No period for this long is a stall: the wall clock stands in meanwhile.
constexpr auto StallTime = std::chrono::milliseconds(500);

std::string AlsaError(int code) { return std::string(snd_strerror(code)) + " (" + std::to_string(code) + ")"; }

void Quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaAudio : public LiveAudio {
 public:
  ~AlsaAudio() override {
    Stop();
    if (capture_) snd_pcm_close(capture_);
    if (playback_) snd_pcm_close(playback_);
  }

  bool Open(const LiveAudioRequest& r, std::string& error) {
    snd_lib_error_set_handler(Quiet);
    SetLatencyMode(r.sameCycle);
    SetPeriodHandler(r.periodHandler);
    device_ = r.device.empty() ? "default" : r.device;
    int code = snd_pcm_open(&capture_, device_.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    const char* stream = "capture";
    if (code >= 0) {
      code = snd_pcm_open(&playback_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
      stream = "playback";
    }
    if (code < 0) {
      error = "ALSA device \"" + device_ + "\" does not open for " + stream + ": " + AlsaError(code);
      return false;
    }
    unsigned rate = r.rateGiven ? r.rate : 48000;
    if (!Configure(capture_, rate, error) || !Configure(playback_, rate, error)) return false;
    linked_ = snd_pcm_link(capture_, playback_) == 0;
    buffer_.assign(size_t(period_) * 2, 0.0f);
    out_.assign(size_t(period_) * 2, 0.0f);
    shorts_.assign(size_t(period_) * 2, 0);
    return Prepare(rate, r.rateGiven ? r.rate : rate, uint32_t(period_), error);
  }

  std::string describe() const override {
    return Details("alsa, device " + device_ + (linked_ ? "" : " (streams not linked)"), uint32_t(period_));
  }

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
  // Interleaved stereo at `rate` (the device may change it), float samples
  // when the device takes them, else 16-bit.
  bool Configure(snd_pcm_t* pcm, unsigned& rate, std::string& error) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_uframes_t period = period_ ? period_ : WantedPeriod;
    snd_pcm_uframes_t buffer = period * Periods;
    const char* stream = pcm == capture_ ? "capture" : "playback";
    auto fail = [&](const char* what, int code) {
      error = "ALSA device \"" + device_ + "\" (" + stream + ") " + what + ": " + AlsaError(code);
      return false;
    };
    if (int code = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); code < 0)
      return fail("takes no interleaved access", code);
    if (int code = snd_pcm_hw_params_set_channels(pcm, hw, 2); code < 0) return fail("takes no stereo stream", code);
    bool& isFloat = pcm == capture_ ? captureFloat_ : playbackFloat_;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT) != 0) {
      isFloat = false;
      if (int code = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16); code < 0)
        return fail("takes neither float nor 16-bit samples", code);
    }
    unsigned wanted = rate;
    if (int code = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr); code < 0)
      return fail(("takes no rate near " + std::to_string(wanted) + " Hz").c_str(), code);
    if (int code = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr); code < 0)
      return fail(("takes no period near " + std::to_string(period) + " frames").c_str(), code);
    if (int code = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer); code < 0)
      return fail(("takes no buffer near " + std::to_string(buffer) + " frames").c_str(), code);
    if (int code = snd_pcm_hw_params(pcm, hw); code < 0)
      return fail(("takes no stereo stream at " + std::to_string(rate) + " Hz").c_str(), code);
    period_ = period;
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, pcm == playback_ ? 2 * period : 1);
    snd_pcm_sw_params(pcm, sw);
    return true;
  }

  // Two periods of silence ahead of the first rendered one, then both run.
  void StartStreams() {
    snd_pcm_drop(capture_);
    snd_pcm_drop(playback_);
    snd_pcm_prepare(capture_);
    snd_pcm_prepare(playback_);  // harmless when the link prepared it already
    std::fill(out_.begin(), out_.end(), 0.0f);
    for (int i = 0; i < 2; ++i) Write(out_.data());
    snd_pcm_start(capture_);
  }

  bool Read(float* frames) {
    snd_pcm_sframes_t n = captureFloat_ ? snd_pcm_readi(capture_, frames, period_)
                                       : snd_pcm_readi(capture_, shorts_.data(), period_);
    if (n < 0) return false;
    if (!captureFloat_)
      for (size_t i = 0; i < size_t(n) * 2; ++i) frames[i] = shorts_[i] / 32768.0f;
    for (size_t i = size_t(n) * 2; i < buffer_.size(); ++i) frames[i] = 0.0f;
    return true;
  }

  bool Write(const float* frames) {
    if (!playbackFloat_) {
      for (size_t i = 0; i < out_.size(); ++i) {
        float v = frames[i] * 32768.0f;
        shorts_[i] = int16_t(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : int(v));
      }
      return snd_pcm_writei(playback_, shorts_.data(), period_) >= 0;
    }
    return snd_pcm_writei(playback_, frames, period_) >= 0;
  }

  // A device without a clock of its own (the null plugin, a file) would let
  // this real-time thread spin: never run more than a period ahead of time.
  void Pace(std::chrono::steady_clock::time_point epoch, uint64_t periods) {
    auto due = epoch + std::chrono::nanoseconds(periods * period_ * 1000000000ull / deviceRate_);
    if (std::chrono::steady_clock::now() + std::chrono::nanoseconds(period_ * 1000000000ull / deviceRate_) < due)
      std::this_thread::sleep_until(due);
  }

  int PeriodMillis() const { return int(1 + period_ * 1000 / deviceRate_); }

  void Run() {
    realtime_ = RequestRealtime(Priority) == 0;
    DeviceThreadUp();
    StartStreams();
    auto epoch = std::chrono::steady_clock::now();
    uint64_t periods = 0;
    int failures = 0;  // in a row
    auto lastPeriod = std::chrono::steady_clock::now();
    while (DeviceThreadRunning() && failures < FailureLimit) {
      Pace(epoch, ++periods);
      // A device that delivers nothing for a while stalls: the wall clock
      // stands in, a period each wait, until it delivers again.
      auto quiet = std::chrono::steady_clock::now() - lastPeriod;
      bool stalling = quiet >= StallTime;
      if (stalling) MarkStalled(true, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count()));
      int ready = snd_pcm_wait(capture_, stalling ? PeriodMillis() : WaitMillis);
      if (ready == 0) {
        if (stalling) Process(nullptr, nullptr, nullptr, nullptr, uint32_t(period_));
        continue;
      }
      bool ok = ready > 0 && Read(buffer_.data());
      if (ok) {
        lastPeriod = std::chrono::steady_clock::now();
        MarkStalled(false);
        ProcessInterleaved(buffer_.data(), out_.data(), uint32_t(period_));
        ok = Write(out_.data());
      }
      if (ok) {
        failures = 0;
        continue;
      }
      // An xrun: restart both streams, after a period's rest so that a
      // device that keeps failing does not spin this thread.
      CountXrun();
      ++failures;
      std::this_thread::sleep_for(std::chrono::nanoseconds(period_ * 1000000000ull / deviceRate_));
      StartStreams();
      epoch = lastPeriod = std::chrono::steady_clock::now();
      periods = 0;
    }
    MarkStalled(false);
    snd_pcm_drop(capture_);
    snd_pcm_drop(playback_);
    // The device is gone: the machine goes on with silence on the wall clock.
    if (failures >= FailureLimit) RunOnWallClock(uint32_t(period_), false, [this] { return DeviceThreadRunning(); });
  }

  std::string device_;
  snd_pcm_t* capture_ = nullptr;
  snd_pcm_t* playback_ = nullptr;
  snd_pcm_uframes_t period_ = 0;
  bool captureFloat_ = true, playbackFloat_ = true;
  bool linked_ = false;
  std::vector<float> buffer_, out_;
  std::vector<int16_t> shorts_;
  std::atomic<bool> realtime_{false};
};

}  // namespace

std::unique_ptr<AudioHost> OpenAlsaAudio(const LiveAudioRequest& request, std::string& error) {
  if (!LoadAlsaLibrary(error)) return nullptr;
  auto host = std::make_unique<AlsaAudio>();
  if (!host->Open(request, error)) return nullptr;
  return host;
}
