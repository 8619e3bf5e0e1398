// 8042 keyboard controller, output buffer side only.
#include "platform/devices/kbc8042.h"

#include <atomic>
#include <deque>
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
std::mutex queueLock;
std::deque<uint8_t> queue;
bool delivering = false;

uint8_t ReadData(uint16_t) {
  status &= uint8_t(~OutputFull);
  return outputByte;
}

uint8_t ReadStatus(uint16_t) { return status; }

bool Pop(uint8_t& byte) {
  std::lock_guard<std::mutex> guard(queueLock);
  if (queue.empty()) return false;
  byte = queue.front();
  queue.pop_front();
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
    queue.insert(queue.end(), bytes, bytes + count);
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
      byte = queue.front();
      queue.pop_front();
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
