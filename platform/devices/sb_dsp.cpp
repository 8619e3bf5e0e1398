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
// bytes at most, or a reset answer and a sample), oldest first, 64 at most:
// the oldest in a byte of its own, the rest in a small fixed ring behind it.
// A sample that finds the buffer empty, the case of every pass, is then one
// store and read back with one load; no byte costs an allocation.
class ReadBuffer {
 public:
  bool empty() const { return !hasFront_; }
  void clear() {
    hasFront_ = false;
    read_ = written_ = 0;
  }
  void push_back(uint8_t b) {
    if (!hasFront_) {
      front_ = b;
      hasFront_ = true;
      return;
    }
    if (written_ - read_ == Size - 1) return;  // a program that never reads loses the newest
    bytes_[written_++ % Size] = b;
  }
  // The oldest byte; the buffer must not be empty.
  uint8_t take() {
    uint8_t b = front_;
    if (read_ == written_) {
      hasFront_ = false;
    } else {
      front_ = bytes_[read_++ % Size];
    }
    return b;
  }

 private:
  static constexpr uint32_t Size = 64;
  bool hasFront_ = false;
  uint8_t front_ = 0;
  uint32_t read_ = 0, written_ = 0;  // free-running counts of the ring
  uint8_t bytes_[Size] = {};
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

// Out of line: the commands of every sample need no address of the buffer.
[[gnu::noinline]] void AnswerVersion() {
  dsp.readBuffer.push_back(dsp.config.major);
  dsp.readBuffer.push_back(dsp.config.minor);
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
    AnswerVersion();
  }
}

uint8_t ReadWriteStatus(uint16_t) { return 0x7F; }  // bit 7 clear: ready for a byte

// The status read while no sample comes at once: live, the capture has not
// delivered yet (sleep briefly), or no conversion is under way.
[[gnu::noinline]] uint8_t StatusOtherwise() {
  if (dsp.converting) SampleClockWaitInput();
  return dsp.readBuffer.empty() ? 0x7F : 0xFF;
}

uint8_t ReadStatus(uint16_t) {
  if (!dsp.converting) return StatusOtherwise();
  int sample = SampleClockNextInput();
  if (sample < 0) return StatusOtherwise();
  dsp.converting = false;
  dsp.readBuffer.push_back(uint8_t(sample));
  return 0xFF;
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
