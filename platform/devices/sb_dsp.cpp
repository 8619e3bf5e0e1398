// Sound Blaster DSP: the command state machine and its two status ports.
#include "platform/devices/sb_dsp.h"

#include "platform/machine/interrupts.h"
#include "platform/machine/ports.h"
#include "platform/machine/sample_clock.h"

namespace {

constexpr uint16_t ResetOffset = 0x6;
constexpr uint16_t ReadDataOffset = 0xA;
constexpr uint16_t WriteOffset = 0xC;
constexpr uint16_t ReadStatusOffset = 0xE;

constexpr uint8_t CmdDirectOutput = 0x10;
constexpr uint8_t CmdDirectInput = 0x20;
constexpr uint8_t CmdGetVersion = 0xE1;
constexpr uint8_t ResetAnswer = 0xAA;

// The DSP's output bytes waiting at the read-data port (the version's two
// bytes at most, or a reset answer and a sample): a small fixed ring, so a
// sample costs no allocation.
class ReadBuffer {
 public:
  bool empty() const { return read_ == written_; }
  void clear() { read_ = written_ = 0; }
  void push_back(uint8_t b) {
    if (written_ - read_ == Size) return;  // a program that never reads loses the newest
    bytes_[written_++ % Size] = b;
  }
  // The oldest byte; the buffer must not be empty.
  uint8_t take() { return bytes_[read_++ % Size]; }

 private:
  static constexpr uint32_t Size = 64;
  uint8_t bytes_[Size] = {};
  uint32_t read_ = 0, written_ = 0;  // free-running counts
};

struct Dsp {
  SbDspConfig config;
  bool resetHigh = false;
  bool expectSample = false;   // the byte after 0x10 is the sample
  bool converting = false;     // 0x20 sent, its sample not yet delivered
  ReadBuffer readBuffer;
};

Dsp dsp;

uint8_t ReadBaseLow(uint16_t) { return 0x00; }  // the card decodes its base: never 0xFF

void WriteReset(uint16_t, uint8_t value) {
  if (value & 1) {
    dsp.resetHigh = true;
    return;
  }
  if (dsp.resetHigh) {
    dsp.resetHigh = false;
    dsp.expectSample = false;
    dsp.converting = false;
    dsp.readBuffer.clear();
    dsp.readBuffer.push_back(ResetAnswer);
  }
}

void WriteCommand(uint16_t, uint8_t value) {
  if (dsp.expectSample) {
    dsp.expectSample = false;
    SampleClockWriteDac(value);
    return;
  }
  // The two commands of every sample first; no other command than these
  // three is implemented: the rest are dropped.
  if (value == CmdDirectInput) {
    dsp.converting = true;
  } else if (value == CmdDirectOutput) {
    dsp.expectSample = true;
  } else if (value == CmdGetVersion) {
    dsp.readBuffer.push_back(dsp.config.major);
    dsp.readBuffer.push_back(dsp.config.minor);
  }
}

uint8_t ReadWriteStatus(uint16_t) { return 0x7F; }  // bit 7 clear: ready for a byte

uint8_t ReadStatus(uint16_t) {
  if (dsp.converting) {
    int sample = SampleClockNextInput();
    if (sample >= 0) {
      dsp.converting = false;
      dsp.readBuffer.push_back(uint8_t(sample));
      return 0xFF;
    }
    SampleClockWaitInput();  // the capture has not delivered yet: sleep briefly
  }
  return dsp.readBuffer.empty() ? 0x7F : 0xFF;
}

uint8_t ReadData(uint16_t) { return dsp.readBuffer.empty() ? 0xFF : dsp.readBuffer.take(); }

}  // namespace

void SbDspInit(const SbDspConfig& config) {
  dsp = Dsp{};
  dsp.config = config;
  if (!config.present) return;
  uint16_t base = config.base;
  ClaimPorts(base, 4, ReadBaseLow, nullptr);
  ClaimPorts(uint16_t(base + ResetOffset), 1, nullptr, WriteReset);
  ClaimPorts(uint16_t(base + ReadDataOffset), 1, ReadData, nullptr);
  ClaimPorts(uint16_t(base + WriteOffset), 1, ReadWriteStatus, WriteCommand);
  ClaimPorts(uint16_t(base + ReadStatusOffset), 1, ReadStatus, nullptr);
}
