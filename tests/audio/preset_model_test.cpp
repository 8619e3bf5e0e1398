// The preset model: the packed table layout (a file format) and the range
// table's switch rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "audio/preset_model.h"

namespace {

// Pins the byte layout of PresetTable and the contents of paramRanges. The first test compares
// offsets and sizes with literal numbers, so a moved field or added padding shows up under the
// field's name. The second walks the range table by row number, which counts from 1 while the
// arrays count from 0.
TEST(PresetModel, TableFieldsSitAtTheirFileOffsets) {
  struct Case {
    const char* field;
    size_t offset, expected;
  } cases[] = {
      {"compOn", offsetof(PresetTable, compOn), 0},
      {"compCurve", offsetof(PresetTable, compCurve), 1},
      {"distOn", offsetof(PresetTable, distOn), 257},
      {"distCurve", offsetof(PresetTable, distCurve), 258},
      {"filter1On", offsetof(PresetTable, filter1On), 770},
      {"filter1In", offsetof(PresetTable, filter1In), 771},
      {"filter1Back", offsetof(PresetTable, filter1Back), 777},
      {"filter1Volume", offsetof(PresetTable, filter1Volume), 783},
      {"filter2On", offsetof(PresetTable, filter2On), 785},
      {"filter2In", offsetof(PresetTable, filter2In), 786},
      {"filter2Back", offsetof(PresetTable, filter2Back), 792},
      {"filter2Volume", offsetof(PresetTable, filter2Volume), 798},
      {"revOn", offsetof(PresetTable, revOn), 800},
      {"revDelay", offsetof(PresetTable, revDelay), 801},
      {"revDecay", offsetof(PresetTable, revDecay), 803},
      {"revTapDelay", offsetof(PresetTable, revTapDelay), 805},
      {"revTapDecay", offsetof(PresetTable, revTapDecay), 815},
      {"revVolume", offsetof(PresetTable, revVolume), 825},
  };
  for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
  // revVolume is a word at 825, so 825 + 2 = 827 leaves no padding at the end; padding would shift
  // the tables after the first, which lie back to back in the file.
  EXPECT_EQ(sizeof(PresetTable), 827u);
  // 12 presets of 28 two-byte words: 12 * 28 * 2 = 672.
  EXPECT_EQ(PresetCount * sizeof(PresetParams), 672u);
}

TEST(PresetModel, OnlyTheSwitchRowsHaveTheToggleRange) {
  for (int row = 1; row <= ParamCount; ++row) {
    const ParamRange& r = paramRanges[row - 1];
    // A step as wide as the range makes a switch: one step up from 0 gives 65535, one step down
    // gives 0 again.
    bool toggle = r.min == 0 && r.max == 65535 && r.step == 65535 && r.fastStep == 65535;
    bool switchRow = row == CompressorRow || row == Filter1Row || row == DistortionRow || row == Filter2Row ||
                     row == ReverbRow;
    EXPECT_EQ(toggle, switchRow) << row;
    EXPECT_LE(r.min, r.max) << row;
    EXPECT_GT(r.step, 0) << row;
    // labels fit the panel's column of 19 characters
    EXPECT_LE(std::string(paramLabels[row - 1]).size(), 18u) << row;
  }
}

}  // namespace
