// The presets values panel and the help panel on video memory.
#include "console/console_fixture.h"
#include "console/help_panel.h"
#include "console/presets_panel.h"

namespace {

// Draws the console's panels into video memory and reads them back cell by cell, as text through
// RowText, as single characters through Char and as colours through Attr. The fixture draws the
// whole screen before each presets test, so a panel lands on a freshly cleared background. Tests
// then change shared state (params, selectedParam, currentPreset) and call DrawPresetsPanel again
// to see what the redraw replaces. The help test uses ConsoleTest directly, so it has to call
// DrawScreen itself.
class PresetsPanel : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    DrawScreen();
  }
  // Both numbers count from 1, so row 28 is words[27]. The result is a reference that tests assign
  // through; currentPreset must name a real preset when it is called.
  uint16_t& Param(int row) { return params[currentPreset - 1].words[row - 1]; }
};

TEST_F(PresetsPanel, LabelsAndTheirColours) {
  DrawPresetsPanel();
  EXPECT_EQ(RowText(8, 21, 33), "Compressor   ");
  EXPECT_EQ(RowText(8, 40, 53), "Reverberator  ");
  EXPECT_EQ(RowText(21, 21, 33), "Volume       ");
  EXPECT_EQ(RowText(21, 40, 53), "Volume        ");
  struct Case {
    int row, column;
    uint8_t attr;
  };
  // Headings sit on the switch rows: parameters 1, 5, 8 and 12 fall on screen rows 8, 12, 15 and
  // 19 at the left, and 15 on row 8 at the right. Row 12 at column 40 is parameter 19, an ordinary
  // label, hence plain green.
  const Case cases[] = {
      {8, 21, AttrLightGreen}, {8, 30, AttrLightGreen},  // Compressor
      {8, 40, AttrLightGreen}, {8, 51, AttrLightGreen},  // Reverberator
      {12, 21, AttrLightGreen}, {15, 21, AttrLightGreen}, {19, 21, AttrLightGreen},
      {9, 21, AttrGreen},      {9, 40, AttrGreen},      {12, 40, AttrGreen},
      {9, 31, AttrDarkGrey},   {9, 39, AttrDarkGrey},   {9, 52, AttrDarkGrey}, {9, 57, AttrDarkGrey},
  };
  for (Case c : cases) EXPECT_EQ(Attr(c.row, c.column), c.attr) << c.row << "," << c.column;
}

TEST_F(PresetsPanel, SwitchesReadOnOrOffAndNumbersAlignRight) {
  struct Case {
    int param;
    uint16_t value;
    int row, first, last;
    std::string text;
  };
  // Any nonzero switch value reads On, as the 7 shows. On after Off also proves that the O left in
  // column 35 is blanked.
  const Case cases[] = {
      {1, 65535, 8, 35, 37, " On"},   {1, 0, 8, 34, 37, " Off"},  {1, 7, 8, 35, 37, " On"},
      {15, 65535, 8, 55, 57, " On"},  {6, 40000, 13, 33, 37, "40000"}, {28, 0, 21, 57, 57, "0"},
      {16, 65535, 9, 53, 57, "65535"},
  };
  for (const Case& c : cases) {
    Param(c.param) = c.value;
    DrawPresetsPanel();
    EXPECT_EQ(RowText(c.row, c.first, c.last), c.text) << "param " << c.param;
    EXPECT_EQ(Char(c.row, c.first - 1), ' ');
  }
}

TEST_F(PresetsPanel, AShorterValueLeavesNoOldDigit) {
  Param(4) = 100;
  DrawPresetsPanel();
  EXPECT_EQ(RowText(11, 35, 37), "100");
  Param(4) = 90;
  DrawPresetsPanel();
  EXPECT_EQ(RowText(11, 35, 37), " 90");
  EXPECT_EQ(Attr(11, 35), AttrDarkGrey);
}

TEST_F(PresetsPanel, OnlyTheSelectedValueIsLightGreen) {
  // Four digits make column last - 2 a digit in number rows; in switch rows it is the blank before
  // On, which must carry the same colour.
  for (int v = 1; v <= 28; ++v) Param(v) = 1000;
  selectedParam = 15;
  DrawPresetsPanel();
  for (int v = 1; v <= 28; ++v) {
    // Fourteen values per column: 14 gives row 21 at the left, 15 starts again at row 8 at the
    // right.
    int row = 8 + (v - 1) % 14;
    int last = v <= 14 ? 37 : 57;
    uint8_t expected = v == 15 ? AttrLightGreen : AttrDarkGrey;
    EXPECT_EQ(Attr(row, last), expected) << "param " << v;
    EXPECT_EQ(Attr(row, last - 2), expected) << "param " << v;
  }
}

TEST_F(PresetsPanel, CursorIsClampedAndADamagedPresetNumberShowsNoValues) {
  for (int8_t loaded : {int8_t(0), int8_t(-100), int8_t(40), int8_t(127)}) {
    selectedParam = loaded;
    DrawPresetsPanel();
    EXPECT_EQ(selectedParam, loaded < 1 ? 1 : 28);
  }
  currentPreset = 13;
  // Clears the digits drawn by the loop above, which would otherwise still stand in the value
  // columns.
  DrawScreen();
  DrawPresetsPanel();
  EXPECT_EQ(RowText(8, 21, 57), "Compressor         Reverberator      ");
  EXPECT_EQ(RowText(8, 34, 37), "    ");
  EXPECT_EQ(StrayAccessCount(), 0u);
}

TEST_F(ConsoleTest, HelpLinesTheirPlacesAndColours) {
  DrawScreen();
  DrawHelp();
  EXPECT_EQ(RowText(7, 4, 75), std::string("H            Help                     Text viewer :") + std::string(21, ' '));
  EXPECT_EQ(RowText(20, 4, 75), "B            Clear DelayBuffer      , .             Init cur/all presets");
  // Arrows as code page 437 characters, dark grey.
  const uint8_t arrows[7] = {27, ',', 26, ',', 24, ',', 25};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Char(8, 40 + i), arrows[i]);
    EXPECT_EQ(Attr(8, 40 + i), AttrDarkGrey);
  }
  // "F1-F12": letters green, digits light green, the hyphen dark grey.
  EXPECT_EQ(RowText(10, 4, 9), "F1-F12");
  const uint8_t colours[6] = {AttrGreen, AttrLightGreen, AttrDarkGrey, AttrGreen, AttrLightGreen, AttrLightGreen};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Attr(10, 4 + i), colours[i]) << i;
  // The keys as they act: colouring on the key left of 1, A the meter, Esc quits.
  EXPECT_EQ(RowText(13, 4, 75), "1-BkSp,Q-P   In/Out devices toggle  `               Color Text          ");
  EXPECT_EQ(RowText(21, 4, 75), "A            Level meter            Esc             Quit (saves all)    ");
  for (int row : {22, 23}) {
    std::string line = RowText(row, 1, 78);
    size_t first = line.find_first_not_of('.');
    size_t last = line.find_last_not_of('.');
    // A row of dots alone would give npos and make the arithmetic below meaningless.
    ASSERT_NE(first, std::string::npos);
    // Index 0 is column 1, so 77 is the last index. A 39-character text has 19 dots before it and
    // 20 after, giving -1.
    int leftOver = int(first) - int(77 - last);  // odd leftovers go right
    EXPECT_TRUE(leftOver == 0 || leftOver == -1) << "centred, row " << row;
  }
}

}  // namespace
