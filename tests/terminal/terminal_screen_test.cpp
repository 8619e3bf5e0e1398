// Terminal screen painting: colours of the text attributes, code page 437
// glyphs, and updates that carry only the cells that changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/host/screen/terminal_screen.h"

namespace {

void Put(uint8_t* video, int row, int column, uint8_t ch, uint8_t attr) {
  video[(row * 80 + column) * 2] = ch;
  video[(row * 80 + column) * 2 + 1] = attr;
}

struct Painted {
  uint8_t video[VideoBytes];
  ScreenPainter painter;
  Painted() {
    for (int i = 0; i < VideoBytes; i += 2) {
      video[i] = 0;
      video[i + 1] = 7;
    }
    PaintScreen(video, painter);
  }
};

TEST(TerminalScreen, AttributesAreTheSixteenTextColours) {
  const struct {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[37;40m"},   // light grey
      {0x08, "\x1b[90;40m"},   // dark grey
      {0x02, "\x1b[32;40m"},   // green
      {0x0A, "\x1b[92;40m"},   // light green
      {0x1F, "\x1b[97;44m"},   // white on blue
      {0x4E, "\x1b[93;41m"},   // yellow on red
      {0x61, "\x1b[34;43m"},   // blue on brown
      {0xF0, "\x1b[30;107m"},  // black on a bright white background
  };
  for (const auto& c : cases) EXPECT_EQ(AttributeSgr(c.attr), c.sgr) << int(c.attr);
}

TEST(TerminalScreen, FirstPaintDrawsEveryCellWithItsGlyph) {
  uint8_t video[VideoBytes] = {};
  Put(video, 0, 0, 201, 7);
  Put(video, 0, 1, 205, 7);
  Put(video, 24, 79, 188, 7);
  ScreenPainter painter;
  std::string bytes = PaintScreen(video, painter);
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[1;1H\x1b[37;40m╔═", 0), 0u);
  EXPECT_NE(bytes.find("╝"), std::string::npos);
  // Code 0 with attribute 0 is a blank in black on black.
  EXPECT_NE(bytes.find("\x1b[30;40m "), std::string::npos);
  EXPECT_TRUE(painter.valid);
}

TEST(TerminalScreen, LaterPaintsSendOnlyTheChangedCells) {
  Painted p;
  EXPECT_EQ(PaintScreen(p.video, p.painter), "");
  Put(p.video, 1, 25, '0', 0x0A);
  Put(p.video, 1, 26, '2', 0x0A);
  EXPECT_EQ(PaintScreen(p.video, p.painter), "\x1b[2;26H\x1b[92;40m02");
  Put(p.video, 1, 26, '2', 0x08);  // attribute only
  Put(p.video, 6, 33, 'P', 0x07);
  EXPECT_EQ(PaintScreen(p.video, p.painter), "\x1b[2;27H\x1b[90;40m2\x1b[7;34H\x1b[37;40mP");
}

TEST(TerminalScreen, TheCursorMovesAgainAfterTheLastColumn) {
  Painted p;
  Put(p.video, 3, 79, 'x', 7);
  Put(p.video, 4, 0, 'y', 7);
  EXPECT_EQ(PaintScreen(p.video, p.painter), "\x1b[4;80H\x1b[37;40mx\x1b[5;1Hy");
}

TEST(TerminalScreen, AnInvalidPainterRepaintsEverything) {
  Painted p;
  p.painter.valid = false;
  std::string bytes = PaintScreen(p.video, p.painter);
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_GT(bytes.size(), 2000u);
}

TEST(TerminalScreen, TooSmallMessageWrapsToTheTerminal) {
  const std::string whole =
      "The console needs a terminal of at least 80 x 25; this one is 120 x 20. Keys wait until it is larger; Esc quits.";
  EXPECT_EQ(TooSmallMessage(120, 20), whole);
  EXPECT_EQ(TooSmallMessage(30, 10),
            "The console needs a terminal\r\nof at least 80 x 25; this one\r\nis 30 x 10. Keys wait until it\r\n"
            "is larger; Esc quits.");
  EXPECT_EQ(TooSmallMessage(30, 2), "The console needs a terminal\r\nof at least 80 x 25; this one") << "cut at the last row";
  EXPECT_EQ(TooSmallMessage(5, 3), "The\r\nconso\r\nneeds") << "a word longer than the line is cut";
}

TEST(TerminalScreen, StatusLineKeepsTheCountsAndCutsALongState) {
  AudioStatus status{"null", "silent, no JACK server, no ALSA device", 3, 2, 512};
  EXPECT_EQ(StatusLineText(status, 120),
            "Audio null: silent, no JACK server, no ALSA device  xruns 3  late 2 (512 samples)  Esc quits");
  std::string cut = StatusLineText(status, 80);
  EXPECT_EQ(cut.size(), 80u);
  EXPECT_EQ(cut, "Audio null: silent, no JACK server, no  xruns 3  late 2 (512 samples)  Esc quits");
  status = AudioStatus{"jack", "running"};
  EXPECT_EQ(StatusLineText(status, 80), "Audio jack: running  xruns 0  late 0  Esc quits");
  // The sound lost to a stalled or lost server counts beside them.
  status = AudioStatus{"jack", "stalled 1.3 s, no cycles", 2, 0, 0, 2040000000};
  EXPECT_EQ(StatusLineText(status, 80), "Audio jack: stalled 1.3 s, no cycles  xruns 2  late 0  lost 2.0 s  Esc quits");
  // A hold of the sound by design is told apart from lateness, with its reason.
  status = AudioStatus{"jack", "running"};
  status.heldSeconds = 2.34;
  status.heldReason = "file selector";
  EXPECT_EQ(StatusLineText(status, 80), "Audio jack: running  xruns 0  late 0  held 2.3 s: file selector  Esc quits");
}

}  // namespace
