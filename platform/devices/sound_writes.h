// Writes to the devices the sample conversion works out ahead from (the
// mixer's registers, the FM chip's registers and resets), counted together:
// one look per conversion tells the sample clock that none of them moved.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> soundDeviceWrites;
inline void CountSoundDeviceWrite() { soundDeviceWrites.fetch_add(1, std::memory_order_release); }
inline uint32_t SoundDeviceWriteCount() { return soundDeviceWrites.load(std::memory_order_acquire); }
