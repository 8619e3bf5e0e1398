// Offline audio through libsndfile: the line input from any file it reads
// (mono feeds both channels), the line output as a stereo WAV (16-bit PCM or
// 32-bit float), the DSP's own bytes as an 8-bit unsigned mono WAV, all at
// the input's rate. With --rate the DSP runs at a rate of its own: the input
// is converted to it and the line output back to the input's rate with
// libsamplerate (the DSP's bytes stay at the DSP's rate). The outputs are written under temporary names and
// renamed into place when the run ends well; a run a signal ends at once
// still leaves them readable up to there (host_files.h).
#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/audio/audio_host.h"
#include "platform/host/audio/rate_library.h"
#include "platform/host/files/host_files.h"
#include "platform/host/screen/printable.h"
#include "platform/devices/rounding.h"

namespace {

constexpr size_t FlushFrames = 16384;  // 64 KiB writes of 16-bit frames: fewer system calls
constexpr size_t ReadFrames = OfflineBlockFrames;  // the input is read and handed out in blocks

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
    pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    fileRate_ = uint32_t(info.samplerate);
    rate_ = r.rate != 0 ? r.rate : fileRate_;
    frame_.resize(size_t(channels_) * ReadFrames);
    if (rate_ != fileRate_ && !OpenConverters(error)) return false;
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

  size_t ReadBlock(const AudioFrame*& frames) override {
    frames = block_;
    size_t n = 0;
    if (inSrc_) {
      // The input at the DSP's rate: libsamplerate asks ReadFileFrames for more.
      long got = src_callback_read(inSrc_, double(rate_) / fileRate_, long(ReadFrames), &block_[0].left);
      n = got > 0 ? size_t(got) : 0;
    } else if (input_ && pcm16_ && channels_ <= 2) {
      sf_count_t got = sf_readf_short(input_, pcmIn_, sf_count_t(ReadFrames));
      n = got > 0 ? size_t(got) : 0;
      Pcm16ToFrames(pcmIn_, size_t(channels_), block_, n);
    } else if (input_) {
      sf_count_t got = sf_readf_float(input_, frame_.data(), sf_count_t(ReadFrames));
      n = got > 0 ? size_t(got) : 0;
      ToFrames(frame_.data(), size_t(channels_), block_, n);
    }
    if (n > 0 || tailFrames_ == 0) return n;
    // The tail: silence, so reverberation and MIDI ring out.
    n = tailFrames_ < ReadFrames ? size_t(tailFrames_) : ReadFrames;
    tailFrames_ -= n;
    for (size_t i = 0; i < n; ++i) block_[i] = AudioFrame{};
    return n;
  }

  void WriteFrames(const AudioFrame* frames, size_t n) override {
    if (!output_) return;
    if (outSrc_) return Convert(frames, n, false);
    Queue(frames, n);
  }

  void Queue(const AudioFrame* frames, size_t n) {
    while (n > 0) {
      size_t k = n < FlushFrames - queued_ ? n : FlushFrames - queued_;
      if (outFloat_) {
        for (size_t i = 0; i < k; ++i) {
          floats_[2 * (queued_ + i)] = frames[i].left;
          floats_[2 * (queued_ + i) + 1] = frames[i].right;
        }
      } else {
        ToPcm16(frames, shorts_ + 2 * queued_, k);
      }
      queued_ += k;
      frames += k;
      n -= k;
      if (queued_ == FlushFrames) FlushOutput();
    }
  }

  void WriteDacLevels(const uint8_t* levels, size_t n, const AudioFrame* frameOfLevel) override {
    if (!output_) return;
    if (outFloat_ || outSrc_) return AudioHost::WriteDacLevels(levels, n, frameOfLevel);
    // Each level's stereo frame as one 32-bit word: a frame is one load and
    // one store.
    short pcmOfLevel[2 * 256];
    ToPcm16(frameOfLevel, pcmOfLevel, 256);
    uint32_t pairOfLevel[256];
    std::memcpy(pairOfLevel, pcmOfLevel, sizeof pairOfLevel);
    while (n > 0) {
      size_t k = n < FlushFrames - queued_ ? n : FlushFrames - queued_;
      short* out = shorts_ + 2 * queued_;
      for (size_t i = 0; i < k; ++i) std::memcpy(out + 2 * i, &pairOfLevel[levels[i]], sizeof pairOfLevel[0]);
      queued_ += k;
      levels += k;
      n -= k;
      if (queued_ == FlushFrames) FlushOutput();
    }
  }

  bool keepsDacBytes() const override { return dacOutput_ != nullptr; }

  void WriteDacByte(uint8_t level) override {
    if (!dacOutput_) return;
    dacBytes_.push_back(level);
    if (dacBytes_.size() >= FlushFrames) FlushDac();
  }

  void DiscardOutputs() override { keep_ = false; }
  bool writeFailed() const override { return closeFailed_; }
  bool outputCut() const override { return writeFailed_ || dacWriteFailed_; }

  void Stop() override {
    if (outSrc_ && output_) Convert(nullptr, 0, true);  // what the converter still holds
    FreeConverters();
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
  // RoundClamped(v * 32768, -32768, 32767) for each channel of each frame,
  // exact for every 8-bit DAC level: (b - 128) / 128 becomes (b - 128) * 256.
  [[gnu::always_inline, ZUL_ROUNDING_LOOP]] static void ToPcm16Body(const AudioFrame* frames, short* out, size_t n) {
    auto convert = [](float sample) { return short(RoundClampedInLoop(double(sample) * 32768.0, -32768, 32767)); };
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = convert(frames[i].left);
      out[2 * i + 1] = convert(frames[i].right);
    }
  }
  ZUL_AVX2_DISPATCH(ZUL_ROUNDING_LOOP, static, void, ToPcm16, (const AudioFrame* frames, short* out, size_t n),
                    (frames, out, n))

  // Interleaved samples as stereo frames: a mono file feeds both channels,
  // a file of more channels its first two. The common cases in loops of
  // their own, which vectorise.
  static void ToFrames(const float* in, size_t channels, AudioFrame* out, size_t n) {
    if (channels == 1) {
      for (size_t i = 0; i < n; ++i) out[i] = AudioFrame{in[i], in[i]};
    } else if (channels == 2) {
      for (size_t i = 0; i < n; ++i) out[i] = AudioFrame{in[2 * i], in[2 * i + 1]};
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = AudioFrame{in[i * channels], in[i * channels + 1]};
    }
  }

  // 16-bit samples as the float reads give them, value / 32768 (exact), for
  // a mono or a stereo file: the shorts are read and converted here in a
  // loop that vectorises.
  static void Pcm16ToFrames(const short* in, size_t channels, AudioFrame* out, size_t n) {
    constexpr float scale = 1.0f / 32768.0f;
    if (channels == 1) {
      for (size_t i = 0; i < n; ++i) out[i] = AudioFrame{float(in[i]) * scale, float(in[i]) * scale};
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = AudioFrame{float(in[2 * i]) * scale, float(in[2 * i + 1]) * scale};
    }
  }

  // ---- conversion between the file's rate and the DSP's -------------------
  bool OpenConverters(std::string& error) {
    if (!LoadRateLibrary(error)) {
      error = "--rate: cannot convert the rate: " + error;
      return false;
    }
    int err = 0;
    inSrc_ = src_callback_new(ReadFileFrames, SRC_SINC_MEDIUM_QUALITY, 2, &err, this);
    if (inSrc_) outSrc_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &err);
    if (!inSrc_ || !outSrc_) {
      error = std::string("--rate: cannot convert the rate: ") + src_strerror(err);
      FreeConverters();
      return false;
    }
    return true;
  }

  void FreeConverters() {
    if (inSrc_) inSrc_ = src_delete(inSrc_);
    if (outSrc_) outSrc_ = src_delete(outSrc_);
  }

  // libsamplerate's call for input: the next block of the file as stereo
  // frames at the file's rate (0 frames at its end).
  static long ReadFileFrames(void* self, float** data) {
    auto* host = static_cast<FileAudio*>(self);
    sf_count_t got = host->input_ ? sf_readf_float(host->input_, host->frame_.data(), sf_count_t(ReadFrames)) : 0;
    size_t n = got > 0 ? size_t(got) : 0;
    ToFrames(host->frame_.data(), size_t(host->channels_), host->fileBlock_, n);
    *data = &host->fileBlock_[0].left;
    return long(n);
  }

  // Output frames at the DSP's rate into the file at the input's rate. At
  // the end, silence pushes out what the converter holds back, and the file
  // gets as many frames as the DSP's frames come to at its rate.
  void Convert(const AudioFrame* frames, size_t n, bool last) {
    static const AudioFrame silence[256] = {};
    convertedIn_ += n;
    uint64_t wanted = uint64_t(std::llround(double(convertedIn_) * fileRate_ / rate_));
    SRC_DATA d{};
    d.data_in = frames ? &frames[0].left : &silence[0].left;
    d.input_frames = last ? 256 : long(n);
    d.src_ratio = double(fileRate_) / rate_;
    for (int pushes = 0; d.input_frames > 0;) {
      d.data_out = &converted_[0].left;
      d.output_frames = long(ConvertFrames);
      if (src_process(outSrc_, &d) != 0) {
        writeFailed_ = true;
        return;
      }
      size_t gen = size_t(d.output_frames_gen);
      if (last && convertedOut_ + gen > wanted) gen = size_t(wanted - convertedOut_);
      Queue(converted_, gen);
      convertedOut_ += gen;
      d.data_in += 2 * d.input_frames_used;
      d.input_frames -= d.input_frames_used;
      if (last && d.input_frames == 0 && convertedOut_ < wanted && ++pushes < 64) {
        d.data_in = &silence[0].left;
        d.input_frames = 256;
      }
    }
  }

  bool OpenOutput(const std::string& path, int channels, int format, SNDFILE*& file, FileReplacement& replacement,
                  std::string& error) {
    if (!BeginReplacement(path, replacement, error, true)) return false;
    SF_INFO info{};
    // The line output at the input's rate, the DSP's bytes at the DSP's.
    info.samplerate = int(channels == 2 ? fileRate_ : rate_);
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
  bool pcm16_ = false;  // the input holds 16-bit samples
  short pcmIn_[2 * ReadFrames];
  uint32_t rate_ = 44100;      // the DSP's
  uint32_t fileRate_ = 44100;  // the input's, and the line output's
  SRC_STATE* inSrc_ = nullptr;   // file rate to DSP rate, when they differ
  SRC_STATE* outSrc_ = nullptr;  // and back
  static constexpr size_t ConvertFrames = 4096;
  uint64_t convertedIn_ = 0, convertedOut_ = 0;  // frames into and out of outSrc_
  AudioFrame fileBlock_[ReadFrames];
  AudioFrame converted_[ConvertFrames];
  uint64_t tailFrames_ = 0;
  bool outFloat_ = false;
  bool writeFailed_ = false, dacWriteFailed_ = false;
  std::vector<float> frame_;   // a block of input frames as the file holds them
  AudioFrame block_[ReadFrames];  // ... as stereo frames
  float floats_[2 * FlushFrames];  // the output frames not yet written, in one of the two
  short shorts_[2 * FlushFrames];
  size_t queued_ = 0;
  std::vector<uint8_t> dacBytes_;
};

}  // namespace

std::unique_ptr<AudioHost> OpenFileAudio(const FileAudioRequest& request, std::string& error) {
  // Default-initialised: its buffers are written before they are read, so a
  // short render touches only the pages it uses.
  std::unique_ptr<FileAudio> host(new FileAudio);
  if (!host->Open(request, error)) return nullptr;
  return host;
}
