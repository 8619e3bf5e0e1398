// The mixer rows on video memory: texts, highlights, digits, and what a
// damaged configuration may hold.
#include "console/console_fixture.h"
#include "mixer/mixer_panel.h"

namespace {

// Each test starts from a freshly drawn screen and then calls the row function it checks, so the
// labels and attributes it reads come from both.
class MixerPanel : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    DrawScreen();
  }
  // Columns of a row whose attribute is light green.
  std::vector<int> Lit(int row) {
    // Columns are gathered from left to right, so expected lists must be in ascending order.
    std::vector<int> columns;
    for (int c = 0; c < 80; ++c)
      if (Attr(row, c) == AttrLightGreen) columns.push_back(c);
    return columns;
  }
};

TEST_F(MixerPanel, PresetRowHighlightsThePresetAndTheGlobalSwitches) {
  struct Case {
    uint8_t preset, distortion, reverb;
    std::vector<int> lit;
  };
  // Preset n stands at columns 19 + 3n and the next: 22 for preset 1, 55 for preset 12. D is at
  // column 20 and R at 58. The cases share one screen, so each also shows that the highlight of
  // the one before is gone.
  const Case cases[] = {
      {1, 0, 0, {22, 23}},
      {12, 0, 0, {55, 56}},
      {7, 1, 0, {20, 40, 41}},
      {3, 0, 0xFF, {28, 29, 58}},  // any value but 0 is on
      // A preset number from a damaged configuration lights no number.
      {0, 0, 0, {}},
      {13, 1, 1, {20, 58}},
      {255, 0, 0, {}},
  };
  for (const Case& c : cases) {
    currentPreset = c.preset;
    distortionOn = c.distortion;
    reverbOn = c.reverb;
    // The count is taken before drawing and compared after it, as only a change made by this call
    // matters. By the column rule, preset 255 would land at 784, far beyond the 80 columns.
    uint32_t stray = StrayAccessCount();
    DrawPresetRow();
    EXPECT_EQ(RowText(1, 20, 58), "D 01 02 03 04 05 06 07 08 09 10 11 12 R");
    EXPECT_EQ(Lit(1), c.lit) << "preset " << int(c.preset);
    EXPECT_EQ(StrayAccessCount(), stray);
    for (int row : {0, 2}) EXPECT_TRUE(Lit(row).empty()) << "row " << row << " untouched";
  }
}

TEST_F(MixerPanel, SwitchRowsAllOffShowOnlyTheGainDigits) {
  mixerState.b[16] = 254;  // not exactly 255: off
  DrawSwitchRows();
  EXPECT_EQ(RowText(2, 11, 68), "In : MIDI LR LR CD LR LR Line LR LR Mic L R AGC Gain x1 x1");
  EXPECT_EQ(RowText(3, 20, 58), "Out : CD L R Line L R Mic LR Gain x1 x1");
  EXPECT_EQ(Lit(2), (std::vector<int>{65, 68}));
  EXPECT_EQ(Lit(3), (std::vector<int>{55, 58}));
  // The loop stops at 64, just before the first gain digit, which stays lit.
  for (int c = 11; c <= 64; ++c) EXPECT_EQ(Attr(2, c), AttrDarkGrey) << c;
}

TEST_F(MixerPanel, EachSwitchLightsItsOwnColumns) {
  struct Case {
    int byte, row;
    std::vector<int> columns;
  };
  // Bytes 23, 31, 37 and 38 are absent because they hold gains, not switches. Bytes 39 and 36 each
  // light a whole label: AGC with three columns, the output Mic LR with two.
  const Case cases[] = {
      {16, 2, {21}}, {17, 2, {22}}, {24, 2, {24}}, {25, 2, {25}}, {18, 2, {30}}, {19, 2, {31}},
      {26, 2, {33}}, {27, 2, {34}}, {20, 2, {41}}, {21, 2, {42}}, {28, 2, {44}}, {29, 2, {45}},
      {22, 2, {51}}, {30, 2, {53}}, {39, 2, {55, 56, 57}},
      {32, 3, {29}}, {33, 3, {31}}, {34, 3, {38}}, {35, 3, {40}}, {36, 3, {46, 47}},
  };
  for (const Case& c : cases) {
    mixerState.b[c.byte] = 255;
    DrawSwitchRows();
    std::vector<int> expected = c.columns;
    std::vector<int> gains = c.row == 2 ? std::vector<int>{65, 68} : std::vector<int>{55, 58};
    // The gain columns lie to the right of all switches in their row, so appending them keeps the
    // order Lit gives.
    expected.insert(expected.end(), gains.begin(), gains.end());
    EXPECT_EQ(Lit(c.row), expected) << "byte " << c.byte;
    // Switched off again so that the next case sees its own switch alone; the last one is cleared
    // from the screen by the draw after the loop.
    mixerState.b[c.byte] = 0;
  }
  DrawSwitchRows();
  EXPECT_EQ(Lit(2), (std::vector<int>{65, 68})) << "no stale highlight after switching off";
}

TEST_F(MixerPanel, GainDigits) {
  mixerState.b[23] = 2;
  mixerState.b[31] = 4;
  mixerState.b[37] = 4;
  mixerState.b[38] = 2;
  DrawSwitchRows();
  EXPECT_EQ(Char(2, 65), '2');
  EXPECT_EQ(Char(2, 68), '4');
  EXPECT_EQ(Char(3, 55), '4');
  EXPECT_EQ(Char(3, 58), '2');
}

TEST_F(MixerPanel, VolumeRowDigitsAndTheWrappedCursor) {
  mixerState.b[0] = 0xF8;
  mixerState.b[1] = 0x0A;
  mixerState.b[15] = 0xC0;
  // The cursor counts from 1 while the bytes count from 0: volume 1 is byte 0, at columns 9 and
  // 10.
  selectedVolume = 1;
  DrawVolumeRow();
  EXPECT_EQ(RowText(5, 9, 14), "F8..0A");
  EXPECT_EQ(RowText(5, 69, 70), "C0");
  EXPECT_EQ(RowText(5, 17, 18), "00");
  EXPECT_EQ(Lit(5), (std::vector<int>{9, 10}));

  struct Case {
    uint8_t loaded, wrapped;
  };
  // Anything above 16 goes to 1 rather than being reduced by a remainder: 255 gives 1, not 15.
  // DrawVolumeRow stores the corrected number back in selectedVolume.
  for (Case c : {Case{0, 16}, Case{17, 1}, Case{255, 1}, Case{9, 9}}) {
    selectedVolume = c.loaded;
    DrawVolumeRow();
    EXPECT_EQ(selectedVolume, c.wrapped);
    // Each volume takes four columns, two digits and a gap of two: volume 1 starts at 9 and volume
    // 16 at 69.
    int first = 4 * c.wrapped + 5;
    EXPECT_EQ(Lit(5), (std::vector<int>{first, first + 1})) << "loaded " << int(c.loaded);
  }
}

}  // namespace
