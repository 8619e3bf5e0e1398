// 8042 keyboard controller, output buffer side only.
#include "platform/devices/kbc8042.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/machine/interrupts.h"
#include "platform/devices/pic8259.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t DataPort = 0x60;
constexpr uint16_t StatusPort = 0x64;
constexpr uint8_t OutputFull = 0x01;

std::atomic<uint8_t> outputByte{0};
std::atomic<uint8_t> status{0};
// The bytes waiting for the output buffer: a fixed ring, so that a key
// pass on the main loop (at real-time priority) never allocates. Far more
// room than keys ever queue up; bytes beyond it are dropped.
class ByteQueue {
 public:
  bool empty() const { return count_ == 0; }
  void clear() { head_ = count_ = 0; }
  void push(uint8_t b) {
    if (count_ < Size) bytes_[(head_ + count_++) % Size] = b;
  }
  uint8_t pop() {
    uint8_t b = bytes_[head_];
    head_ = (head_ + 1) % Size;
    --count_;
    return b;
  }

 private:
  static constexpr size_t Size = 4096;
  uint8_t bytes_[Size] = {};
  size_t head_ = 0, count_ = 0;
};

std::mutex queueLock;
ByteQueue queue;
bool delivering = false;

uint8_t ReadData(uint16_t) {
  status &= uint8_t(~OutputFull);
  return outputByte;
}

uint8_t ReadStatus(uint16_t) { return status; }

bool Pop(uint8_t& byte) {
  std::lock_guard<std::mutex> guard(queueLock);
  if (queue.empty()) return false;
  byte = queue.pop();
  return true;
}

void Deliver(uint8_t byte) {
  InterruptGuard guard;
  outputByte = byte;
  status |= OutputFull;
  RaiseIrq(1);
}

}  // namespace

void Kbc8042Init() {
  outputByte = 0;
  status = 0;
  {
    std::lock_guard<std::mutex> guard(queueLock);
    queue.clear();
    delivering = false;
  }
  ClaimPorts(DataPort, 1, ReadData, nullptr);
  ClaimPorts(StatusPort, 1, ReadStatus, nullptr);
}

void KbcSendByte(uint8_t scanByte) { KbcSendBytes(&scanByte, 1); }

void KbcSendBytes(const uint8_t* bytes, size_t count) {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    for (size_t i = 0; i < count; ++i) queue.push(bytes[i]);
    if (delivering) return;
    delivering = true;
  }
  uint8_t byte;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(queueLock);
      if (queue.empty()) {
        delivering = false;
        return;
      }
      byte = queue.pop();
    }
    Deliver(byte);
  }
}

bool KbcDeliverNext() {
  uint8_t byte;
  if (!Pop(byte)) return false;
  Deliver(byte);
  return true;
}
