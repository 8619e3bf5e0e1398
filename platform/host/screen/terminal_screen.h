// Screen back-end for a terminal: from the program's first video mode set
// on, video memory is shown on the terminal's alternate screen (the display
// font's glyphs, the 16 text colours), redrawn about 60 times a second by a
// host thread that sends only the cells that changed. On a terminal taller
// than 25 rows the row below shows the audio status. Console text leaves
// the alternate screen first, so start-up and farewell lines stay on the
// main screen as they would on a PC.
#pragma once
#include <cstdint>
#include <string>

#include "platform/machine/audio_status.h"
#include "platform/bios/memory.h"

void OpenTerminalScreen();
// Called at the program's video mode sets: the first brings up the screen.
void TerminalScreenModeSet();
// Stops the drawing thread; the terminal itself is given back by TerminalRestore.
void CloseTerminalScreen();

// What the terminal shows, to send only what changed.
struct ScreenPainter {
  uint8_t shown[VideoBytes] = {};
  bool valid = false;  // false: the next paint draws every cell
};
// The bytes that bring the terminal from painter.shown to video.
std::string PaintScreen(const uint8_t video[VideoBytes], ScreenPainter& painter);
// The colours of one attribute byte: foreground low nibble, background high nibble.
std::string AttributeSgr(uint8_t attribute);
// The notice shown instead of the screen on a terminal below 80 x 25, its
// words wrapped to the terminal's width (lines end in CR LF).
std::string TooSmallMessage(int columns, int rows);
// The status line: back-end and state, xruns, late periods, "Esc quits".
std::string StatusLineText(const AudioStatus& status, int columns);
// False while the size notice shows; the key back-end holds keys meanwhile.
bool TerminalConsoleShown();
