// The two pieces of real-mode memory the program reaches directly: the BIOS
// data area (segment 0x40) and colour text video memory (segment 0xB800).
// Bytes are atomic so host threads (screen, keyboard, timer) may share them.
// An access to any other address reads 0xFF and is counted as stray.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint16_t BiosDataSegment = 0x40;
constexpr uint16_t VideoSegment = 0xB800;
constexpr uint16_t VideoBytes = 4000;  // 80 x 25 cells of character, attribute

namespace memory_detail {
constexpr uint32_t VideoWindow = 0x8000;  // 32 KiB of colour text memory
extern std::atomic<uint8_t> video[VideoWindow];
extern std::atomic<bool> videoWritten;
void PokeAny(uint16_t segment, uint16_t offset, uint8_t value);
}  // namespace memory_detail

uint8_t PeekB(uint16_t segment, uint16_t offset);
// Inline for the visible screen, which the level meter writes every sample.
inline void PokeB(uint16_t segment, uint16_t offset, uint8_t value) {
  if (segment != VideoSegment || offset >= VideoBytes) return memory_detail::PokeAny(segment, offset, value);
  memory_detail::video[offset].store(value, std::memory_order_relaxed);
  if (!memory_detail::videoWritten.load(std::memory_order_relaxed))
    memory_detail::videoWritten.store(true, std::memory_order_relaxed);
}
uint16_t PeekW(uint16_t segment, uint16_t offset);
void PokeW(uint16_t segment, uint16_t offset, uint16_t value);
uint32_t PeekD(uint16_t segment, uint16_t offset);
void PokeD(uint16_t segment, uint16_t offset, uint32_t value);

void ClearMemory();
uint32_t StrayAccessCount();
// A copy of video memory, for the screen back-ends and tests.
void CopyVideoMemory(uint8_t out[VideoBytes]);
// Called by the video BIOS just before a mode set clears the screen.
void NoteModeSet();
void ModeSetDone();
// The last screen the program drew: the video memory, or, when nothing was
// written since the last mode set, the screen that mode set cleared.
void LastDrawnScreen(uint8_t out[VideoBytes]);
