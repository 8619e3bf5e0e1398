// The audio back-ends behind the machine's sample clock. One frame is one
// sample period of the card's analogue world, stereo floats in -1..1.
//  - Offline (files): the sample clock pulls input frames and pushes output
//    frames and DAC bytes on the main thread, in virtual time.
//  - Live (JACK, ALSA, null): an audio thread renders whole periods through
//    through the sample clock; the main thread waits for the input it delivers.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/devices/audio_frame.h"

// Live: what the stream has lost so far; lock-free, any thread.
struct LiveAudioCounts {
  uint64_t serverXruns = 0;   // xruns of the server or device, whoever caused them
  uint64_t latePeriods = 0;   // periods in which the main loop left samples unanswered
  uint64_t lateSamples = 0;   // those samples, heard as the DAC's held level
  bool serverLost = false;    // the server is gone: the machine runs on the wall clock
  uint32_t serverLosses = 0;  // times it went, and times it came back
  uint32_t serverReturns = 0;
  bool stalled = false;       // the server or device runs no cycle: the wall clock stands in
  uint32_t stalls = 0;        // times it stopped running cycles
  uint64_t lostNanos = 0;     // time on the wall clock (lost or stalled), the current outage too
  uint64_t outageNanos = 0;   // the current outage so far (0 while the stream runs)
};

// The largest block of input frames an offline host hands out at once.
constexpr size_t OfflineBlockFrames = 4096;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual bool offline() const = 0;
  // The machine's sample rate, which is the DSP's.
  virtual uint32_t rate() const = 0;
  // Back-end, device, rate and period, for the console report.
  virtual std::string describe() const = 0;
  // Live: the period in frames the stream runs at now (0 when it has none).
  virtual uint32_t period() const { return 0; }
  // Live: whether the period is the server's to set for all its clients.
  virtual bool periodIsServers() const { return false; }

  // Offline: the next block of input frames (the tail's silence included),
  // at most OfflineBlockFrames, valid until the next call; 0 at the end.
  virtual size_t ReadBlock(const AudioFrame*& frames) {
    frames = nullptr;
    return 0;
  }
  // Offline: sample periods of the line output, in order.
  virtual void WriteFrames(const AudioFrame*, size_t) {}
  // Offline: sample periods of the line output given as DAC levels, with the
  // frame of each of the 256 levels.
  virtual void WriteDacLevels(const uint8_t* levels, size_t n, const AudioFrame* frameOfLevel) {
    AudioFrame frames[256];
    for (size_t done = 0; done < n;) {
      size_t k = n - done < 256 ? n - done : 256;
      for (size_t i = 0; i < k; ++i) frames[i] = frameOfLevel[levels[done + i]];
      WriteFrames(frames, k);
      done += k;
    }
  }
  // Offline: whether the DSP's bytes are kept (--out-dac), and one byte the
  // DSP received with its output command.
  virtual bool keepsDacBytes() const { return false; }
  virtual void WriteDacByte(uint8_t) {}

  // Live: a count that moves each time the audio thread delivered input.
  virtual uint32_t InputSequence() const { return 0; }
  // Live: sleeps until InputSequence() differs from `seen` (bounded, short).
  virtual void WaitForInput(uint32_t) {}
  // Live: the stream is gone (the server quit); input then is silence.
  virtual bool failed() const { return false; }
  virtual uint64_t xruns() const { return 0; }
  virtual LiveAudioCounts Counts() const { return {}; }
  // Live: the connections to the system's ports that failed, "from > to"
  // joined by ", "; "" for none. Not for the audio thread.
  virtual std::string Unconnected() const { return ""; }
  // Live, main thread: it has taken its first sample; the loop runs now
  // (again, after MainLoopPaused).
  virtual void MainLoopStarted() {}
  // Live, main thread: it leaves its loop for a while (a dialog, the end).
  virtual void MainLoopPaused() {}
  // Live, main thread: it answered the last sample of the newest capture.
  virtual void OutputDelivered() {}

  // Live: starts the stream; false with a reason when the server or device
  // refuses it.
  virtual bool Start(std::string&) { return true; }
  // Offline: the run did not end well, so Stop removes the new output files
  // and the old ones stay as they were.
  virtual void DiscardOutputs() {}
  // Ends the stream; offline it closes the output files and puts them in place.
  virtual void Stop() {}
  // Offline, after Stop: an output could not be written whole (and was not kept).
  virtual bool writeFailed() const { return false; }
  // Offline, during the run: a write to an output failed (a full disk), so
  // the file can no longer come out whole.
  virtual bool outputCut() const { return false; }
};

struct FileAudioRequest {
  std::string in;          // any format libsndfile reads; mono feeds both channels
  std::string out;         // the line output, stereo WAV ("" for none)
  std::string outDac;      // the DSP's bytes, 8-bit unsigned mono WAV ("" for none)
  bool outFloat = false;   // 32-bit float instead of 16-bit PCM
  double tailSeconds = 0;  // silence fed after the input
  uint32_t rate = 0;       // when not 0, the rate the input must have
};

// The machine's side of each live period, on the audio thread with no lock,
// no allocation and no system call: the capture becomes ADC bytes and
// `output` the FM chip's frames; then whether the main loop has answered
// the newest capture, and whether it is keeping up (worth waiting for);
// then `output` becomes the line output, and the number of samples it had
// not answered is returned. `lateCounts` may be read from any thread.
struct LivePeriod {
  void (*capture)(const AudioFrame* capture, AudioFrame* output, uint32_t frames);
  bool (*outputReady)();
  bool (*mainKeepingUp)();
  uint32_t (*play)(const AudioFrame* capture, AudioFrame* output, uint32_t frames, bool sameCycle);
  void (*lateCounts)(uint64_t& periods, uint64_t& samples);
};

struct LiveAudioRequest {
  uint32_t rate = 44100;   // the machine's rate when given
  bool rateGiven = false;  // else the device's own rate
  std::string device;      // ALSA device ("" for "default")
  bool sameCycle = true;   // a period's output in its own cycle, else one period later
  bool notices = false;    // the stream's news (a lost server) on standard error
  LivePeriod periodHandler{};  // who takes each period: the machine
  uint32_t period = 0;     // the period to ask the server for, frames (0: its own)
  // Asked while the back-end waits for its server or device to answer: true
  // gives up (a signal asked the run to end).
  std::function<bool()> giveUp;
};

std::unique_ptr<AudioHost> OpenFileAudio(const FileAudioRequest& request, std::string& error);
// Live silence: periods of zero capture paced by the wall clock.
std::unique_ptr<AudioHost> OpenNullAudio(const LiveAudioRequest& request);
// A client of a running JACK server, or of PipeWire when the process has
// PipeWire's JACK library; nullptr with a reason when none runs, when it
// refuses the client or does not answer in a few seconds, or when `giveUp`
// said so meanwhile (`gaveUp` then true).
std::unique_ptr<AudioHost> OpenJackAudio(const LiveAudioRequest& request, std::string& error, bool& gaveUp);
// An ALSA duplex stream; nullptr with a reason when the device does not open.
std::unique_ptr<AudioHost> OpenAlsaAudio(const LiveAudioRequest& request, std::string& error);
