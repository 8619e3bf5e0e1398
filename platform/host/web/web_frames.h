// What the console page is sent: the screen as changed cells only, the
// font of the chosen code page and the status line. Pure: the server takes
// the state and hands the bytes to the connections.
//
// Screen frame (binary): 'S', flags (1: every cell), the cursor cell as a
// little-endian word (row * 80 + column), the cursor's start and end scan
// lines, a little-endian doubleword frame number, then runs of cells: the
// first cell and the count as little-endian words, then character and
// attribute of each cell of the run.
// Font frame (binary): 'F', the code page as a little-endian word, then 16
// bytes for each of the 256 codes, one a scan line, bit 7 leftmost.
#pragma once
#include <cstdint>
#include <string>

#include "platform/machine/audio_status.h"
#include "platform/bios/memory.h"

struct ScreenState {
  uint8_t cells[VideoBytes] = {};
  uint16_t cursor = 0;
  uint8_t cursorStart = 0, cursorEnd = 0;
  bool operator==(const ScreenState&) const = default;
};

// What one connection was last sent, to send only what changed.
struct ShownScreen {
  ScreenState state;
  bool valid = false;  // false: the next frame carries every cell
};

// The frame that brings `shown` to `now` ("" when nothing changed); shown
// then holds now.
std::string EncodeScreenFrame(const ScreenState& now, ShownScreen& shown, uint32_t frameNumber);
// The glyphs of every code of the display font in use.
std::string EncodeFontFrame();
// The status line and the audio figures as a JSON text frame.
std::string EncodeStatusFrame(const AudioStatus& status);
