// The audio back-ends behind the machine's sample clock. One frame is one
// sample period of the card's analogue world: the capture (line input) in,
// the line output out, both stereo floats in -1..1.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct AudioFrame {
  float left = 0;
  float right = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual bool offline() const = 0;
  virtual uint32_t rate() const = 0;
  virtual std::string describe() const = 0;
  // Offline: the next input frame, false at the end of the input.
  // Live: false while no captured frame is waiting.
  virtual bool ReadFrame(AudioFrame& in) = 0;
  // Live: sleeps until a captured frame may have arrived (bounded, short).
  virtual void WaitForInput() {}
  virtual void WriteFrame(const AudioFrame& out) = 0;
  virtual void Start() {}
  // Ends the stream; offline it closes the output file.
  virtual void Stop() {}
};

// Back-ends: offline files (libsndfile) and live silence paced by the wall clock.
std::unique_ptr<AudioHost> OpenFileAudio(const std::string& inPath, const std::string& outPath,
                                         std::string& error);
std::unique_ptr<AudioHost> OpenNullAudio(uint32_t rate);
