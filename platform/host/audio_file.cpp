// Offline audio through libsndfile: any input format it reads, WAV out at
// the input's rate.
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "platform/host/audio_host.h"

namespace {

class FileAudio : public AudioHost {
 public:
  ~FileAudio() override { Stop(); }

  bool Open(const std::string& inPath, const std::string& outPath, std::string& error) {
    SF_INFO info{};
    input_ = sf_open(inPath.c_str(), SFM_READ, &info);
    if (!input_) {
      error = "cannot read " + inPath + ": " + sf_strerror(nullptr);
      return false;
    }
    channels_ = info.channels;
    rate_ = uint32_t(info.samplerate);
    frame_.resize(size_t(channels_));
    if (!outPath.empty()) {
      SF_INFO outInfo{};
      outInfo.samplerate = info.samplerate;
      outInfo.channels = 1;
      outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
      output_ = sf_open(outPath.c_str(), SFM_WRITE, &outInfo);
      if (!output_) {
        error = "cannot write " + outPath + ": " + sf_strerror(nullptr);
        return false;
      }
    }
    return true;
  }

  bool offline() const override { return true; }
  uint32_t rate() const override { return rate_; }
  std::string describe() const override { return "file, " + std::to_string(rate_) + " Hz"; }

  bool ReadFrame(AudioFrame& in) override {
    if (!input_ || sf_readf_float(input_, frame_.data(), 1) != 1) return false;
    in.left = frame_[0];
    in.right = channels_ > 1 ? frame_[1] : frame_[0];
    return true;
  }

  void WriteFrame(const AudioFrame& out) override {
    if (!output_) return;
    // The card's output as 16-bit values: exact for 8-bit DAC levels.
    short value = short(std::lround(std::fmax(-32768.0, std::fmin(32767.0, double(out.left) * 32768.0))));
    sf_writef_short(output_, &value, 1);
  }

  void Stop() override {
    if (input_) sf_close(input_);
    if (output_) sf_close(output_);
    input_ = output_ = nullptr;
  }

 private:
  SNDFILE* input_ = nullptr;
  SNDFILE* output_ = nullptr;
  int channels_ = 1;
  uint32_t rate_ = 44100;
  std::vector<float> frame_;
};

}  // namespace

std::unique_ptr<AudioHost> OpenFileAudio(const std::string& inPath, const std::string& outPath,
                                         std::string& error) {
  auto host = std::make_unique<FileAudio>();
  if (!host->Open(inPath, outPath, error)) return nullptr;
  return host;
}
