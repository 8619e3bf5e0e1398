// Offline audio through libsndfile: the line input from any file it reads
// (mono feeds both channels), the line output as a stereo WAV (16-bit PCM or
// 32-bit float), the DSP's own bytes as an 8-bit unsigned mono WAV, all at
// the input's rate. The outputs are written under temporary names and
// renamed into place when the run ends well; a run a signal ends at once
// still leaves them readable up to there (host_files.h).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/host/audio_host.h"
#include "platform/host/host_files.h"
#include "platform/host/printable.h"
#include "platform/rounding.h"

namespace {

constexpr size_t FlushFrames = 4096;
constexpr size_t ReadFrames = 4096;  // the input is read in blocks, handed out a frame at a time

class FileAudio : public AudioHost {
 public:
  ~FileAudio() override { Stop(); }

  bool Open(const FileAudioRequest& r, std::string& error) {
    SF_INFO info{};
    if (!RefuseSpecialFile(r.in, error)) return false;  // a pipe or a device could block for ever
    input_ = sf_open(r.in.c_str(), SFM_READ, &info);
    if (!input_) {
      error = "cannot read " + r.in + ": " + sf_strerror(nullptr);
      return false;
    }
    channels_ = info.channels;
    rate_ = uint32_t(info.samplerate);
    frame_.resize(size_t(channels_) * ReadFrames);
    if (r.rate != 0 && r.rate != rate_) {
      error = "--rate: an offline run takes the rate of its input, " + std::to_string(rate_) + " Hz";
      return false;
    }
    tailFrames_ = uint64_t(std::llround(r.tailSeconds * rate_));
    outFloat_ = r.outFloat;
    outPath_ = r.out;
    dacPath_ = r.outDac;
    if (!r.out.empty() &&
        !OpenOutput(r.out, 2, outFloat_ ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16, output_, outFile_, error))
      return false;
    if (!r.outDac.empty() && !OpenOutput(r.outDac, 1, SF_FORMAT_PCM_U8, dacOutput_, dacFile_, error)) {
      keep_ = false;  // a refused run leaves no half-made file
      Stop();
      return false;
    }
    return true;
  }

  bool offline() const override { return true; }
  uint32_t rate() const override { return rate_; }
  std::string describe() const override { return "file, " + std::to_string(rate_) + " Hz"; }

  bool ReadFrame(AudioFrame& in) override {
    if (next_ == filled_ && input_) Refill();
    if (next_ < filled_) {
      const float* f = frame_.data() + next_ * size_t(channels_);
      in.left = f[0];
      in.right = channels_ > 1 ? f[1] : f[0];
      ++next_;
      return true;
    }
    if (tailFrames_ == 0) return false;
    --tailFrames_;  // the tail: silence, so reverberation and MIDI ring out
    in = AudioFrame{};
    return true;
  }

  void WriteFrame(const AudioFrame& out) override {
    if (!output_) return;
    if (outFloat_) {
      floats_[2 * queued_] = out.left;
      floats_[2 * queued_ + 1] = out.right;
    } else {
      shorts_[2 * queued_] = ToPcm16(out.left);
      shorts_[2 * queued_ + 1] = ToPcm16(out.right);
    }
    if (++queued_ == FlushFrames) FlushOutput();
  }

  void WriteDacByte(uint8_t level) override {
    if (!dacOutput_) return;
    dacBytes_.push_back(level);
    if (dacBytes_.size() >= FlushFrames) FlushDac();
  }

  void DiscardOutputs() override { keep_ = false; }
  bool writeFailed() const override { return closeFailed_; }

  void Stop() override {
    FlushOutput();
    FlushDac();
    Close(input_, "");
    bool outOk = Close(output_, outPath_);
    bool dacOk = Close(dacOutput_, dacPath_);
    // Either both files take their places or neither does.
    bool keep = keep_ && outOk && dacOk;
    if (!Finish(outFile_, outPath_, keep) || !Finish(dacFile_, dacPath_, keep)) closeFailed_ = true;
  }

 private:
  // Exact for every 8-bit DAC level: (b - 128) / 128 becomes (b - 128) * 256.
  static short ToPcm16(float v) { return short(RoundClamped(double(v) * 32768.0, -32768, 32767)); }

  void Refill() {
    next_ = 0;
    sf_count_t got = sf_readf_float(input_, frame_.data(), sf_count_t(ReadFrames));
    filled_ = got > 0 ? size_t(got) : 0;
  }

  bool OpenOutput(const std::string& path, int channels, int format, SNDFILE*& file, FileReplacement& replacement,
                  std::string& error) {
    if (!BeginReplacement(path, replacement, error, true)) return false;
    SF_INFO info{};
    info.samplerate = int(rate_);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    file = sf_open_fd(replacement.fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
      error = "cannot write " + path + ": " + sf_strerror(nullptr);
      DiscardReplacement(replacement);
      return false;
    }
    WatchWavSizes(replacement, replacement.fd);
    replacement.fd = -1;  // libsndfile closes it
    return true;
  }

  // Renames the finished file into place, or removes it and keeps the old one.
  bool Finish(FileReplacement& replacement, const std::string& path, bool keep) {
    if (replacement.temp.empty()) return true;
    if (!keep) {
      DiscardReplacement(replacement);
      return true;
    }
    if (CommitReplacement(replacement)) return true;
    std::fprintf(stderr, "cannot write %s\n", Printable(path).c_str());
    return false;
  }

  void FlushOutput() {
    if (!output_ || queued_ == 0) return;
    auto frames = sf_count_t(queued_);
    sf_count_t done = outFloat_ ? sf_writef_float(output_, floats_, frames) : sf_writef_short(output_, shorts_, frames);
    if (done != frames) writeFailed_ = true;
    queued_ = 0;
  }

  void FlushDac() {
    if (!dacOutput_ || dacBytes_.empty()) return;
    sf_count_t n = sf_count_t(dacBytes_.size());
    if (sf_write_raw(dacOutput_, dacBytes_.data(), n) != n) dacWriteFailed_ = true;
    dacBytes_.clear();
  }

  // False (with a message) when the file did not take all that was written.
  bool Close(SNDFILE*& file, const std::string& path) {
    if (!file) return true;
    bool failed = (file == output_ && writeFailed_) || (file == dacOutput_ && dacWriteFailed_);
    if (file == output_) UnwatchWavSizes(outFile_);
    if (file == dacOutput_) UnwatchWavSizes(dacFile_);
    if (sf_close(file) != 0) failed = true;
    file = nullptr;
    if (!failed || path.empty()) return true;
    std::fprintf(stderr, "cannot write all of %s (disk full?); the file is left as it was\n", Printable(path).c_str());
    closeFailed_ = true;
    return false;
  }

  SNDFILE* input_ = nullptr;
  SNDFILE* output_ = nullptr;
  SNDFILE* dacOutput_ = nullptr;
  std::string outPath_, dacPath_;
  FileReplacement outFile_, dacFile_;
  bool keep_ = true;          // the run ended well: the outputs take their places
  bool closeFailed_ = false;  // an output could not be written whole
  int channels_ = 1;
  uint32_t rate_ = 44100;
  uint64_t tailFrames_ = 0;
  bool outFloat_ = false;
  bool writeFailed_ = false, dacWriteFailed_ = false;
  std::vector<float> frame_;   // a block of input frames
  size_t next_ = 0, filled_ = 0;
  float floats_[2 * FlushFrames];  // the output frames not yet written, in one of the two
  short shorts_[2 * FlushFrames];
  size_t queued_ = 0;
  std::vector<uint8_t> dacBytes_;
};

}  // namespace

std::unique_ptr<AudioHost> OpenFileAudio(const FileAudioRequest& request, std::string& error) {
  auto host = std::make_unique<FileAudio>();
  if (!host->Open(request, error)) return nullptr;
  return host;
}
