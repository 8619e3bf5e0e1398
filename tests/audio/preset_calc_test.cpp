// The preset calculation: compressor and distortion curves, filter weights,
// reverberator copy, switches, parameters outside their ranges, and the two
// boxes with their progress and Esc stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio/preset_calc.h"
#include "audio/real6.h"
#include "audio_fixture.h"
#include "console/calc_boxes.h"
#include "console/keyboard.h"
#include "platform/bios/memory.h"

namespace {

// Adds a known keyboard state to the audio fixture, because the preset calculation looks at Esc
// while it works. The helpers only fill parameter rows; a table changes when one of the Calculate
// calls runs.
class CalcTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ResetKeyFlags();
    ClearKeyPressed();
    // A held Esc would end CalculateAllPresets early, so each test starts with the key up.
    keyState.keyDown[kEsc] = 0;
  }
  // The Esc test ends with the key still marked as held. The key state outlives the fixture, so it
  // is released here.
  void TearDown() override {
    keyState.keyDown[kEsc] = 0;
    AudioTest::TearDown();
  }
  // Fills rows 1 to 4, the compressor's switch, levels and volume. Presets and rows both count
  // from 1.
  void Compressor(int p, uint16_t level1, uint16_t level2, uint16_t volume) {
    Param(p, 1) = SwitchOn;
    Param(p, 2) = level1;
    Param(p, 3) = level2;
    Param(p, 4) = volume;
  }
  void Distortion(int p, uint16_t level1, uint16_t level2, uint16_t volume) {
    Param(p, 8) = SwitchOn;
    Param(p, 9) = level1;
    Param(p, 10) = level2;
    Param(p, 11) = volume;
  }
  // The whole record as raw bytes, for comparing tables at once. The explicit size keeps zero
  // bytes from ending the string.
  std::string Bytes(int p) { return std::string(reinterpret_cast<const char*>(&tables[p - 1]), sizeof(PresetTable)); }
};

// The distortion curve straight from its formulas, two exponentials per point.
int16_t ReferenceDistEntry(uint16_t r9, uint16_t r10, uint16_t r11, int j) {
  const double eps = 0.0000239, f = 22050, c = 0.041;
  const double r = (2 * f) * (eps - 1) / (eps + 1);
  double a = r9 / 10.0;
  // The product still fits 32 bits at the largest level: 65535 * 10000 = 655350000. A level of 0
  // would divide by zero below, so the cases compared with this function do not use it.
  double b = double(int32_t(r10) * 10000);
  double pp = (a + 510) * c, q = a * c;
  double g = j * (r * pp + 1) / (r * q + 1);
  // Every term falls as i grows, so z changes sign at most once and its smallest positive value
  // lies just before the crossing.
  auto z = [&](int i) { return (g - i) / 510 + (std::exp((j - i) / b) - std::exp((i - j) / b)) * 10 * 1000; };
  double best = z(1);
  // The fallback when no i from 2 on gives a smaller positive value. With level 1 at 0 and level 2
  // at 65535, g is negative and z(1) is already below zero, so d stays j.
  int d = j;
  for (int i = 2; i <= 256; ++i) {
    double zi = z(i);
    if (zi > 0 && zi < best) {
      best = zi;
      d = i;
    }
  }
  // Whole-number division cuts the fraction. With both levels 10, j = 1 gives d = 5 and 200 / 100
  // = 2; j = 10 gives d = 59 and 2360 / 100 = 23.
  auto scaled = int16_t(40 * d / 100);
  return int16_t(int32_t(scaled) * r11 / 1000);
}

TEST_F(CalcTest, CompressorCurvesFollowThePowerLaw) {
  struct Case {
    uint16_t level1, level2, volume;
    int entry;
    int16_t value;
  } cases[] = {
      {5, 100, 1000, 1, 9}, {5, 100, 1000, 2, 13}, {5, 100, 1000, 3, 16}, {5, 100, 1000, 128, 102},
      {0, 10, 1000, 128, 1638}, {0, 128, 500, 100, 50}, {9, 1000, 2000, 128, 166},
  };
  for (const auto& c : cases) {
    Compressor(1, c.level1, c.level2, c.volume);
    CalculatePreset(1);
    EXPECT_EQ(int(Table().compOn), 1);
    EXPECT_EQ(int(Table().compCurve[c.entry - 1]), c.value) << c.level1 << " " << c.level2 << " entry " << c.entry;
  }
  // With these levels entry j is j itself, which is why the case above with volume 500 expects 50
  // at entry 100.
  Compressor(1, 0, 128, 1000);  // the identity
  CalculatePreset(1);
  for (int j = 1; j <= 128; ++j) EXPECT_EQ(int(Table().compCurve[j - 1]), j);
}

TEST_F(CalcTest, DistortionCurveOfTheDefaultLevels) {
  Distortion(1, 10, 10, 1000);
  CalculatePreset(1);
  EXPECT_EQ(int(Table().distOn), 1);
  const int16_t first[] = {2, 4, 6, 9, 11, 14};
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(int(Table().distCurve[j - 1]), first[j - 1]) << j;
  EXPECT_EQ(int(Table().distCurve[9]), 23);
  EXPECT_EQ(int(Table().distCurve[39]), 95);
  // From here the search reaches the top of its range, and 40 * 256 / 100 = 102 is the largest
  // entry possible at volume 1000.
  for (int j = 43; j <= 256; ++j) EXPECT_EQ(int(Table().distCurve[j - 1]), 102) << j;
  Param(1, 11) = 0;
  CalculatePreset(1);
  for (int j = 1; j <= 256; ++j) EXPECT_EQ(int(Table().distCurve[j - 1]), 0) << j;
}

TEST_F(CalcTest, DistortionMatchesThePlainEvaluation) {
  struct Case {
    uint16_t level1, level2, volume;
  } cases[] = {{10, 10, 1000}, {1, 1, 1000}, {200, 200, 2000}, {55, 3, 700},
               {1, 200, 1000}, {200, 1, 1000}, {123, 77, 1999}, {7, 2, 13},
               {0, 65535, 1000}, {65535, 1, 1000}, {1000, 255, 65535}};  // outside the ranges
  for (const auto& c : cases) {
    Distortion(2, c.level1, c.level2, c.volume);
    CalculatePreset(2);
    for (int j = 1; j <= 256; ++j)
      ASSERT_EQ(int(Table(2).distCurve[j - 1]), ReferenceDistEntry(c.level1, c.level2, c.volume, j))
          << c.level1 << " " << c.level2 << " " << c.volume << " entry " << j;
  }
}

// The expected weights follow period / (period + 10000): 40000 / 50000 = 0.8. For 60000 the sum is
// 70000, which 16 bits would wrap to 4464.
TEST_F(CalcTest, FilterWeightsAddUpToOne) {
  struct Case {
    uint16_t period;
    double in, back;
  } cases[] = {{0, 0.0, 1.0}, {40000, 0.8, 0.2}, {10000, 0.5, 0.5},
               {60000, 6 / 7.0, 1 / 7.0}};  // beyond the range: no wrapped sum
  for (const auto& c : cases) {
    Param(1, 5) = Param(1, 12) = SwitchOn;
    Param(1, 6) = Param(1, 13) = c.period;
    Param(1, 7) = 1234;
    Param(1, 14) = 2000;
    CalculatePreset(1);
    EXPECT_EQ(int(Table().filter1On), 1);
    EXPECT_EQ(int(Table().filter2On), 1);
    EXPECT_NEAR(Real6ToDouble(Table().filter1In), c.in, 1e-12) << c.period;
    EXPECT_NEAR(Real6ToDouble(Table().filter1Back), c.back, 1e-12) << c.period;
    // Twelve bytes cover both six-byte weights, input and feedback. Equal periods must give both
    // filters identical bytes.
    EXPECT_EQ(std::memcmp(&Table().filter1In, &Table().filter2In, 12), 0);
    EXPECT_EQ(int(Table().filter1Volume), 1234);
    EXPECT_EQ(int(Table().filter2Volume), 2000);
  }
  Param(1, 6) = 0;  // exactly: exponent byte 0, and 1.0
  CalculatePreset(1);
  EXPECT_EQ(Table().filter1In.bytes[0], 0);
  EXPECT_EQ(Real6ToDouble(Table().filter1Back), 1.0);
}

TEST_F(CalcTest, ReverberatorRowsAreCopied) {
  Param(4, 15) = SwitchOn;
  // Each row gets its own value, so a swapped or shifted copy shows: row 16 holds 1607 and row 28
  // holds 2807.
  for (int row = 16; row <= 28; ++row) Param(4, row) = uint16_t(row * 100 + 7);
  CalculatePreset(4);
  const PresetTable& t = Table(4);
  EXPECT_EQ(int(t.revOn), 1);
  EXPECT_EQ(int(t.revDelay), 1607);
  EXPECT_EQ(int(t.revDecay), 1707);
  // Delays and decays alternate by row: tap 1 uses rows 18 and 19, tap 5 rows 26 and 27.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(int(t.revTapDelay[i - 1]), (16 + 2 * i) * 100 + 7);
    EXPECT_EQ(int(t.revTapDecay[i - 1]), (17 + 2 * i) * 100 + 7);
  }
  EXPECT_EQ(int(t.revVolume), 2807);
}

// A switch that is not exactly 65535 is off: only its on-byte is written.
TEST_F(CalcTest, SwitchesOffWriteOnlyTheirOnByte) {
  // Offsets in the packed record. The compressor's byte and its 128 two-byte entries take 257
  // bytes, the distortion's byte and 256 entries 513 more, and each filter 15.
  const size_t onBytes[] = {0, 257, 770, 785, 800};
  for (uint16_t value : {0, 1, 65534}) {
    // A nonzero fill shows both that the on-bytes are cleared and that nothing else is written.
    std::memset(&Table(), 0x5A, sizeof(PresetTable));
    for (int row = 1; row <= ParamCount; ++row) Param(1, row) = paramRanges[row - 1].max / 2;
    for (int row : {1, 5, 8, 12, 15}) Param(1, row) = value;
    std::string before = Bytes(1);
    CalculatePreset(1);
    std::string after = Bytes(1);
    for (size_t i : onBytes) {
      EXPECT_EQ(after[i], 0) << value << " at " << i;
      // The checked byte is put back, so the comparison after the loop covers the rest of the
      // record.
      after[i] = before[i];
    }
    EXPECT_EQ(after, before) << value;
  }
}

TEST_F(CalcTest, ParametersOutsideTheirRangesAreSafe) {
  // "Level 1" above 9 counts as 9, a "Level 2" of 0 as 1
  struct Case {
    int row;
    uint16_t value, sameAs;
  } cases[] = {{2, 10, 9}, {2, 65535, 9}, {3, 0, 1}, {10, 0, 1}};
  for (const auto& c : cases) {
    Compressor(1, 5, 100, 1000);
    Distortion(1, 10, 10, 1000);
    // Preset 2 starts with the same settings as preset 1 and then gets the value that the odd one
    // should count as, so the two records must match byte for byte.
    Compressor(2, 5, 100, 1000);
    Distortion(2, 10, 10, 1000);
    Param(1, c.row) = c.value;
    Param(2, c.row) = c.sameAs;
    CalculatePreset(1);
    CalculatePreset(2);
    EXPECT_EQ(Bytes(1), Bytes(2)) << "row " << c.row << " = " << c.value;
  }
  // every word at its extremes: no crash, no undefined behaviour, no NaN weight
  for (uint16_t value : {0, 1, 65535}) {
    for (int row = 1; row <= ParamCount; ++row) Param(3, row) = value;
    // Runs after the fill, since the values 0 and 1 would leave the stages switched off and their
    // calculations untested.
    for (int row : {1, 5, 8, 12, 15}) Param(3, row) = SwitchOn;
    CalculatePreset(3);
    EXPECT_FALSE(std::isnan(Real6ToDouble(Table(3).filter1In)));
    EXPECT_NEAR(Real6ToDouble(Table(3).filter1In) + Real6ToDouble(Table(3).filter1Back), 1.0, 1e-11);
  }
}

TEST_F(CalcTest, NoPresetNumberOutsideOneToTwelveAndNoChainStateTouched) {
  for (auto& t : tables) std::memset(&t, 0x33, sizeof t);
  // With the switches on, a wrongly accepted preset number would change a table. All tables hold
  // the same fill, so one saved image serves for all twelve.
  for (int p = 1; p <= PresetCount; ++p) Param(p, 1) = SwitchOn;
  std::string before = Bytes(1);
  filter1Last = 11;
  filter2Last = -12;
  writeIndex = 1234;
  delay[5] = 99;
  for (int n : {0, 13, -1, 1000}) CalculatePreset(n);
  currentPreset = 200;
  CalculateCurrentPreset();
  for (int p = 1; p <= PresetCount; ++p) EXPECT_EQ(Bytes(p), before) << p;
  // A real calculation follows, so the state checks below do not pass merely because nothing ran.
  CalculateAllPresets();
  EXPECT_EQ(int(Table(12).compOn), 1);
  EXPECT_EQ(filter1Last, 11);
  EXPECT_EQ(filter2Last, -12);
  EXPECT_EQ(writeIndex, 1234);
  EXPECT_EQ(delay[5], 99);
}

// ---- the boxes ----------------------------------------------------------------

std::string Cells(int row, int first, int count, uint8_t* attrOr = nullptr) {
  std::string s;
  for (int c = first; c < first + count; ++c) {
    s += char(PeekB(VideoSegment, uint16_t(160 * row + 2 * c)));
    // Collects every bit that differs from attribute 8; the result stays 0 only if all cells read
    // have exactly that attribute.
    if (attrOr) *attrOr |= PeekB(VideoSegment, uint16_t(160 * row + 2 * c + 1)) ^ 8;
  }
  return s;
}
// Row and column count from 0. A row takes 160 bytes, 80 cells of a character byte followed by its
// attribute byte.
uint8_t AttrAt(int row, int column) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * column + 1)); }

TEST_F(CalcTest, CurrentPresetBoxAndKeysCleared) {
  for (uint16_t o = 0; o < VideoBytes; ++o) PokeB(VideoSegment, o, 0);
  currentPreset = 7;
  Compressor(7, 0, 128, 1000);
  keyState.keyPressed[kEsc] = 1;
  CalculateCurrentPreset();
  EXPECT_EQ(int(Table(7).compCurve[99]), 100);
  uint8_t wrongAttr = 0;
  EXPECT_EQ(Cells(12, 27, 25, &wrongAttr), "\xC9" + std::string(23, '\xCD') + "\xBB");
  EXPECT_EQ(Cells(13, 27, 25, &wrongAttr), "\xBA Calculating Preset... \xBA");
  EXPECT_EQ(Cells(14, 27, 25, &wrongAttr), "\xC8" + std::string(23, '\xCD') + "\xBC");
  EXPECT_EQ(wrongAttr, 0);
  EXPECT_EQ(PeekB(VideoSegment, uint16_t(160 * 12 + 2 * 26)), 0);  // nothing left of the box
  EXPECT_EQ(PeekB(VideoSegment, uint16_t(160 * 15 + 2 * 27)), 0);  // nor below it
  EXPECT_EQ(keyState.keyPressed[kEsc], 0);
}

TEST_F(CalcTest, AllPresetsBoxMarksEveryPreset) {
  for (int p = 1; p <= PresetCount; ++p) Compressor(p, 0, uint16_t(10 * p), 1000);
  CalculateAllPresets();
  for (int p = 1; p <= PresetCount; ++p) EXPECT_EQ(int(Table(p).compOn), 1) << p;
  uint8_t wrongAttr = 0;
  EXPECT_EQ(Cells(12, 27, 26, &wrongAttr), "\xC9" + std::string(24, '\xCD') + "\xBB");
  EXPECT_EQ(Cells(13, 27, 26, &wrongAttr), "\xBA Calculating Presets... \xBA");
  // Attributes are left out here because the marks differ from the frame; the loop at the end
  // checks them cell by cell.
  EXPECT_EQ(Cells(14, 27, 26), "\xBA" + std::string(6, ' ') + std::string(12, '\xFE') + std::string(6, ' ') + "\xBA");
  EXPECT_EQ(Cells(15, 27, 26, &wrongAttr), "\xC8" + std::string(24, '\xCD') + "\xBC");
  EXPECT_EQ(wrongAttr, 0);
  // The mark of preset n stands in column 33 + n, so the twelve fill columns 34 to 45.
  for (int c = 27; c < 53; ++c) EXPECT_EQ(AttrAt(14, c), c >= 34 && c <= 45 ? 10 : 8) << c;
}

TEST_F(CalcTest, EscHeldDuringADistortionCurveStopsAfterThatPreset) {
  for (auto& t : tables) std::memset(&t, 0x44, sizeof t);
  for (int p = 1; p <= PresetCount; ++p) Compressor(p, 0, 128, 1000);
  // Presets 1 and 2 have no distortion curve and pass without a look at Esc. Preset 3 notices it,
  // and preset 5 must never be reached.
  Distortion(3, 10, 10, 1000);  // Esc is looked at only while a curve is computed
  Distortion(5, 10, 10, 1000);
  std::string untouched = Bytes(12);
  keyState.keyDown[kEsc] = 1;
  keyState.keyPressed[kEsc] = 1;
  CalculateAllPresets();
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(int(Table(p).compCurve[127]), 128) << p;
  for (int j = 43; j <= 256; ++j) ASSERT_EQ(int(Table(3).distCurve[j - 1]), 102) << j;  // finished whole
  for (int p = 4; p <= PresetCount; ++p) EXPECT_EQ(Bytes(p), untouched) << p;
  // Only the presets that were finished have their marks lit.
  for (int n = 1; n <= PresetCount; ++n) EXPECT_EQ(AttrAt(14, 33 + n), n <= 3 ? 10 : 8) << n;
  EXPECT_EQ(keyState.keyPressed[kEsc], 0);  // the program goes on
  // Only the record of the press is cleared; the key itself still counts as held.
  EXPECT_EQ(keyState.keyDown[kEsc], 1);
}

}  // namespace
