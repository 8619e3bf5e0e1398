// BIOS data area and video memory.
#include "platform/bios/memory.h"

#include <atomic>

using memory_detail::video;
using memory_detail::VideoWindow;
using memory_detail::videoWritten;

namespace {

constexpr uint32_t BiosDataBytes = 0x100;

std::atomic<uint8_t> biosData[BiosDataBytes];
std::atomic<uint32_t> strays{0};
// Holds a screen only while haveBeforeModeSet is true, so ClearMemory resets the flag and leaves
// these bytes alone.
uint8_t beforeModeSet[VideoBytes];
bool haveBeforeModeSet = false;

// Works on the linear address, so different pairs reach one cell: 0x40:0x17 and 0:0x417 both give
// 0x417, biosData[0x17]. Sums past 1 MiB do not wrap to low memory; they count as stray and give
// null.
std::atomic<uint8_t>* Cell(uint16_t segment, uint16_t offset) {
  uint32_t linear = uint32_t(segment) * 16 + offset;
  if (linear >= 0x400 && linear < 0x400 + BiosDataBytes) return &biosData[linear - 0x400];
  if (linear >= 0xB8000 && linear < 0xB8000 + VideoWindow) return &video[linear - 0xB8000];
  strays.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

}  // namespace

namespace memory_detail {

std::atomic<uint8_t> video[VideoWindow];
std::atomic<bool> videoWritten{false};

void PokeAny(uint16_t segment, uint16_t offset, uint8_t value) {
  if (auto* c = Cell(segment, offset)) {
    c->store(value, std::memory_order_relaxed);
    // Only the visible 4000 bytes count as drawing, though the whole window is stored. Testing
    // first spares a store to the shared flag once it is set.
    if (c >= video && c < video + VideoBytes && !videoWritten.load(std::memory_order_relaxed))
      videoWritten.store(true, std::memory_order_relaxed);
  }
}

}  // namespace memory_detail

uint8_t PeekB(uint16_t segment, uint16_t offset) {
  auto* c = Cell(segment, offset);
  return c ? c->load(std::memory_order_relaxed) : 0xFF;
}

uint16_t PeekW(uint16_t segment, uint16_t offset) {
  // The cast wraps offset 0xFFFF to 0 within the same segment. The two bytes are separate loads,
  // so another thread's PokeW can be seen half done.
  return uint16_t(PeekB(segment, offset) | (PeekB(segment, uint16_t(offset + 1)) << 8));
}

void PokeW(uint16_t segment, uint16_t offset, uint16_t value) {
  PokeB(segment, offset, uint8_t(value));
  PokeB(segment, uint16_t(offset + 1), uint8_t(value >> 8));
}

uint32_t PeekD(uint16_t segment, uint16_t offset) {
  return PeekW(segment, offset) | (uint32_t(PeekW(segment, uint16_t(offset + 2))) << 16);
}

void PokeD(uint16_t segment, uint16_t offset, uint32_t value) {
  PokeW(segment, offset, uint16_t(value));
  PokeW(segment, uint16_t(offset + 2), uint16_t(value >> 16));
}

void ClearMemory() {
  // At boot, before any other thread runs: plain stores, one fence after
  // them (a locked store a byte costs ~0.3 ms for the video window).
  for (auto& b : biosData) b.store(0, std::memory_order_relaxed);
  for (auto& b : video) b.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  strays.store(0);
  videoWritten = false;
  haveBeforeModeSet = false;
}

uint32_t StrayAccessCount() { return strays.load(); }

void CopyVideoMemory(uint8_t out[VideoBytes]) {
  for (uint32_t i = 0; i < VideoBytes; ++i) out[i] = video[i].load(std::memory_order_relaxed);
}

// Must run before the clear, while the old screen is still in video memory.
void NoteModeSet() {
  if (!videoWritten) return;  // nothing drawn since the last clear: keep the older screen
  CopyVideoMemory(beforeModeSet);
  haveBeforeModeSet = true;
  videoWritten = false;
}

// Drops the mark left by writes since NoteModeSet, so blanking the screen does not pass for
// drawing.
void ModeSetDone() { videoWritten = false; }

void LastDrawnScreen(uint8_t out[VideoBytes]) {
  // With no saved screen yet, live memory is the only answer, even if nothing was drawn.
  if (videoWritten || !haveBeforeModeSet) {
    CopyVideoMemory(out);
    return;
  }
  for (uint32_t i = 0; i < VideoBytes; ++i) out[i] = beforeModeSet[i];
}
