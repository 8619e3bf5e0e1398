// SB16 mixer register file.
#include "platform/devices/sb16_mixer.h"

#include <atomic>

#include "platform/devices/sound_writes.h"
#include "platform/machine/ports.h"

namespace {

// Keeps the mixer's 256 registers behind two ports: a write to the index port selects the register
// that the data port then reads or writes. Registers and selection are atomics, so other threads
// can read them without a lock. A data write raises both write counts only after its store, so a
// reader that sees the new count also sees the new value.
constexpr uint16_t IndexOffset = 4;
constexpr uint16_t DataOffset = 5;
constexpr uint8_t ResetRegister = 0x00;

// Power-on values of the SB16 mixer (registers 0x30 to 0x47).
struct ResetValue {
  uint8_t index;
  uint8_t value;
};
constexpr ResetValue resetValues[] = {
    {0x30, 0xC0}, {0x31, 0xC0}, {0x32, 0xC0}, {0x33, 0xC0}, {0x34, 0xC0}, {0x35, 0xC0},
    {0x36, 0x00}, {0x37, 0x00}, {0x38, 0x00}, {0x39, 0x00}, {0x3A, 0x00}, {0x3B, 0x00},
    {0x3C, 0x1F}, {0x3D, 0x15}, {0x3E, 0x0B}, {0x3F, 0x00}, {0x40, 0x00}, {0x41, 0x00},
    {0x42, 0x00}, {0x43, 0x00}, {0x44, 0x80}, {0x45, 0x80}, {0x46, 0x80}, {0x47, 0x80},
};

std::atomic<uint8_t> registers[256];
std::atomic<uint8_t> selected{0};

// Zeroing comes first, so registers outside the table, such as 0x22, end at 0.
void Reset() {
  for (auto& r : registers) r = 0;
  for (const auto& rv : resetValues) registers[rv.index] = rv.value;
}

void WriteIndex(uint16_t, uint8_t value) { selected = value; }
uint8_t ReadIndex(uint16_t) { return selected; }

void WriteData(uint16_t, uint8_t value) {
  // Any value written here resets the chip and is not itself stored, so register 0 still reads 0.
  if (selected == ResetRegister) {
    Reset();
  } else {
    registers[selected] = value;
  }
  sb16MixerWrites.fetch_add(1, std::memory_order_release);
  CountSoundDeviceWrite();
}

uint8_t ReadData(uint16_t) { return registers[selected]; }

}  // namespace

std::atomic<uint32_t> sb16MixerWrites{0};

void Sb16MixerInit(uint16_t basePort) {
  Reset();
  selected = 0;
  sb16MixerWrites = 0;
  CountSoundDeviceWrite();
  ClaimPorts(uint16_t(basePort + IndexOffset), 1, ReadIndex, WriteIndex);
  ClaimPorts(uint16_t(basePort + DataOffset), 1, ReadData, WriteData);
}

uint8_t Sb16MixerRegister(uint8_t index) { return registers[index]; }
