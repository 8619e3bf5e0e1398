// The screen layout on video memory: frame, title, labels, title lines,
// views and the level meter.
#include <cstring>

#include "console/console_fixture.h"

namespace {

using Screen = ConsoleTest;

TEST_F(Screen, DrawScreenClearsAndDrawsTheFrameTitleLabelsAndMeter) {
  // Fills characters and attributes with a value the screen never expects, so any cell DrawScreen
  // skips fails the checks below.
  for (uint16_t i = 0; i < VideoBytes; ++i) PokeB(VideoSegment, i, 0x55);
  DrawScreen();
  EXPECT_EQ(Char(0, 0), 201);
  EXPECT_EQ(Char(0, 79), 187);
  EXPECT_EQ(Char(6, 0), 204);
  EXPECT_EQ(Char(6, 79), 185);
  EXPECT_EQ(Char(24, 0), 200);
  EXPECT_EQ(Char(24, 79), 188);
  std::string title = programTitle;
  // A 30-character title would start at column 25; an odd length rounds the start down, leaving
  // the extra cell at the right.
  int start = (80 - int(title.size())) / 2;
  EXPECT_EQ(RowText(0, start, start + int(title.size()) - 1), title);
  EXPECT_EQ(Char(0, start - 1), 205);
  EXPECT_EQ(Char(0, start + int(title.size())), 205);
  EXPECT_EQ(RowText(4, 8, 71), " Master  Treble   Bass   Voice    MIDI     CD     Line  Mic Spk ");

  for (int row = 0; row < 25; ++row) {
    for (int c = 0; c < 80; ++c) {
      bool frameRow = row == 0 || row == 6 || row == 24;
      bool frameColumn = c == 0 || c == 79;
      bool meter = row >= 1 && row <= 5 && (c == 2 || c == 77);
      bool label = row == 4 && c >= 8 && c <= 71;
      uint8_t ch = Char(row, c);
      if (label) {
        EXPECT_EQ(Attr(row, c), AttrDarkGrey);
      } else {
        // This covers the meter cells too: DrawScreen leaves them grey, and only DrawLevelMeter or
        // DimLevelMeter gives them their own colours.
        EXPECT_EQ(Attr(row, c), AttrGrey) << row << "," << c;
      }
      // Starting from the character just read makes the final comparison pass by itself for
      // corners, title and labels; the conditions below replace it for all other cells.
      uint8_t expected = ch;  // the title and the labels are checked above
      if (frameRow && !frameColumn && (row != 0 || c < start || c >= start + int(title.size()))) expected = 205;
      if (frameColumn && !frameRow) expected = 186;
      if (meter) expected = 254;
      if (!frameRow && !frameColumn && !meter && !label) expected = 0;
      EXPECT_EQ(ch, expected) << row << "," << c;
    }
  }
}

TEST_F(Screen, TitleLinesAreCentredAndKeepTheirAttribute) {
  struct Case {
    uint8_t view;
    std::string title;
    int first;
  };
  // The first columns follow from (80 - length) / 2: 4 characters give 38, 14 give 33.
  for (const Case& c : {Case{ViewHelp, "Help", 38}, Case{ViewPresets, "Presets Values", 33}}) {
    viewMode = c.view;
    RedrawScreen();
    int last = c.first + int(c.title.size()) - 1;
    EXPECT_EQ(RowText(6, c.first, last), c.title);
    EXPECT_EQ(Char(6, c.first - 1), 205);
    EXPECT_EQ(Char(6, last + 1), 205);
    for (int col = c.first; col <= last; ++col) EXPECT_EQ(Attr(6, col), AttrGrey);
  }
  // A 39-character text starts at column 20; the odd blank goes right.
  WriteTitleLine(24, std::string(39, 'x'));
  EXPECT_EQ(Char(24, 19), 205);
  EXPECT_EQ(Char(24, 20), 'x');
  EXPECT_EQ(Char(24, 58), 'x');
  EXPECT_EQ(Char(24, 59), 205);
  // Rewriting the line removes the longer text of before.
  WriteTitleLine(24, "ab");
  EXPECT_EQ(RowText(24, 1, 78), std::string(38, char(205)) + "ab" + std::string(38, char(205)));
}

TEST_F(Screen, TextViewWithoutATextShowsTheStatusAndAnEmptyPanel) {
  viewMode = ViewText;
  textFileName = "No TXT file";
  midiFileName = "SONG.MID";
  RedrawScreen();
  // In the text view row 6 carries the text file's name and row 24 the MIDI file's name, centred
  // like the fixed titles: 11 characters start at 34, 8 at 36.
  EXPECT_EQ(RowText(6, 34, 44), "No TXT file");
  EXPECT_EQ(RowText(24, 36, 43), "SONG.MID");
  for (int row = 7; row <= 23; ++row) EXPECT_EQ(RowText(row, 1, 78), std::string(78, '.')) << row;
  // A view number above 2 from the file: the panel stays empty too.
  viewMode = 7;
  RedrawScreen();
  for (int row = 7; row <= 23; ++row) EXPECT_EQ(RowText(row, 1, 78), std::string(78, '.')) << row;
}

TEST_F(Screen, OverlongNamesStayOnTheirRow) {
  DrawScreen();
  // Unclipped, 255 characters would cover more than three rows, and centring them gives a negative
  // start that reaches back into earlier rows. Hence the frame is checked on both row 5 and row 7.
  std::string name(255, 'n');
  WriteTitleLine(6, name);
  EXPECT_EQ(Char(7, 0), 186) << "the next row is untouched";
  EXPECT_EQ(Char(5, 79), 186);
  // Row 24 is the last one, so text spilling over here would leave the visible screen rather than
  // damage a neighbouring row.
  WriteTitleLine(24, name);
  EXPECT_EQ(StrayAccessCount(), 0u);
}

TEST_F(Screen, LevelMeterLightsFromTheBottomUp) {
  DrawScreen();
  struct Case {
    int16_t sample;
    int lit;
  };
  // The expected counts equal the sample's magnitude divided by 25, rounded down and limited to 5:
  // 74 gives 2, -100 gives 4. -32768 matters because its magnitude does not fit in int16_t. The 0
  // after 127 checks that lit cells go dark again.
  const Case cases[] = {{24, 0}, {25, 1}, {-100, 4}, {-128, 5}, {127, 5}, {0, 0}, {-24, 0}, {-25, 1}, {74, 2}, {-32768, 5}};
  for (Case c : cases) {
    DrawLevelMeter(c.sample);
    for (int row = 1; row <= 5; ++row) {
      // The lowest cells light first: with 2 lit, rows 4 and 5 are light green and rows 1 to 3
      // dark grey.
      uint8_t expected = row > 5 - c.lit ? AttrLightGreen : AttrDarkGrey;
      EXPECT_EQ(Attr(row, 2), expected) << "sample " << c.sample << " row " << row;
      EXPECT_EQ(Attr(row, 77), expected) << "sample " << c.sample << " row " << row;
      EXPECT_EQ(Char(row, 2), 254);
    }
  }
  // The last case left all five rows lit, so every meter cell has to change here.
  DimLevelMeter();
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(Attr(row, 2) + Attr(row, 77), 2 * AttrDarkGrey);
}

}  // namespace
