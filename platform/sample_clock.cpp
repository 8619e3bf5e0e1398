// Sample clock between the DSP and the audio host.
#include "platform/sample_clock.h"

#include <atomic>

#include "platform/analog_path.h"
#include "platform/clock.h"
#include "platform/host/audio_host.h"

namespace {

struct SampleClock {
  AudioHost* host = nullptr;
  std::function<void()> onInputEnd;
  uint64_t taken = 0;          // input frames taken so far
  bool inputEnded = false;
  bool periodOpen = false;     // an output period began with the last input
  AudioFrame lastCapture;
  std::atomic<uint8_t> dac{128};
};

SampleClock sc;

void ClosePeriod() {
  if (!sc.periodOpen) return;
  sc.periodOpen = false;
  sc.host->WriteFrame(AnalogOutputFrame(sc.dac, sc.lastCapture));
}

}  // namespace

void SampleClockInit(AudioHost* host, std::function<void()> onInputEnd) {
  sc.host = host;
  sc.onInputEnd = std::move(onInputEnd);
  sc.taken = 0;
  sc.inputEnded = false;
  sc.periodOpen = false;
  sc.lastCapture = AudioFrame{};
  sc.dac = 128;
}

bool SampleClockTryInput(uint8_t& adcByte) {
  if (!sc.host) {
    adcByte = 128;
    return true;
  }
  if (sc.host->offline()) {
    ClosePeriod();
    // One sample period passes per conversion; events due meanwhile run now.
    AdvanceClockTo(MachineNanos() + 1000000000ull / sc.host->rate());
    AudioFrame frame;
    if (!sc.inputEnded && sc.host->ReadFrame(frame)) {
      sc.lastCapture = frame;
      sc.periodOpen = true;
      ++sc.taken;
    } else {
      sc.lastCapture = AudioFrame{};
      if (!sc.inputEnded) {
        sc.inputEnded = true;
        if (sc.onInputEnd) sc.onInputEnd();
      }
    }
    adcByte = AnalogAdcSample(sc.lastCapture);
    return true;
  }
  AudioFrame frame;
  if (!sc.host->ReadFrame(frame)) return false;
  ClosePeriod();
  sc.lastCapture = frame;
  sc.periodOpen = true;
  ++sc.taken;
  adcByte = AnalogAdcSample(frame);
  return true;
}

void SampleClockWaitInput() {
  if (sc.host) sc.host->WaitForInput();
}

void SampleClockWriteDac(uint8_t level) { sc.dac = level; }
uint8_t SampleClockDacLevel() { return sc.dac; }

void SampleClockFinish() {
  if (sc.host && sc.host->offline()) ClosePeriod();
}

uint64_t SampleClockInputCount() { return sc.taken; }
