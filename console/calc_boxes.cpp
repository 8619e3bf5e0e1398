// The preset calculation as the console runs it: a box over the screen while
// it works, the progress marks of "all presets", Esc held to stop after the
// preset being calculated, and the keys pressed meanwhile forgotten.
#include "console/calc_boxes.h"

#include <algorithm>

#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "console/keyboard.h"
#include "platform/bios/memory.h"

namespace {

constexpr uint8_t BoxAttr = 8;
constexpr uint8_t DoneAttr = 10;
constexpr int BoxTop = 12;
constexpr int BoxLeft = 27;
constexpr int ProgressRow = 14;

void PutCellByte(int row, int column, uint8_t ch, uint8_t attr) {
  auto offset = uint16_t((row * 80 + column) * 2);
  PokeB(VideoSegment, offset, ch);
  PokeB(VideoSegment, uint16_t(offset + 1), attr);
}

// One line of a box: left corner or bar, the inner cells, right corner or bar.
void PutBoxLine(int row, uint8_t left, const uint8_t* inner, int innerWidth, uint8_t right) {
  PutCellByte(row, BoxLeft, left, BoxAttr);
  for (int i = 0; i < innerWidth; ++i) PutCellByte(row, BoxLeft + 1 + i, inner[i], BoxAttr);
  PutCellByte(row, BoxLeft + 1 + innerWidth, right, BoxAttr);
}

void PutBorder(int row, int innerWidth, uint8_t left, uint8_t right) {
  uint8_t bar[24];
  std::fill(bar, bar + innerWidth, uint8_t(205));
  PutBoxLine(row, left, bar, innerWidth, right);
}

void PutText(int row, const char* text, int innerWidth) {
  PutBoxLine(row, 186, reinterpret_cast<const uint8_t*>(text), innerWidth, 186);
}

void DrawCurrentBox() {
  PutBorder(BoxTop, 23, 201, 187);
  PutText(BoxTop + 1, " Calculating Preset... ", 23);
  PutBorder(BoxTop + 2, 23, 200, 188);
}

void DrawAllBox() {
  PutBorder(BoxTop, 24, 201, 187);
  PutText(BoxTop + 1, " Calculating Presets... ", 24);
  uint8_t progress[24];
  std::fill(progress, progress + 24, uint8_t(' '));
  std::fill(progress + 6, progress + 18, uint8_t(254));
  PutBoxLine(ProgressRow, 186, progress, 24, 186);
  PutBorder(BoxTop + 3, 24, 200, 188);
}

}  // namespace

void CalculateCurrentPreset() {
  DrawCurrentBox();
  CalculatePreset(currentPreset);  // a byte naming no preset calculates nothing
  ClearKeyPressed();
}

void CalculateAllPresets() {
  DrawAllBox();
  bool stop = false;
  for (int n = 1; !stop && n <= PresetCount; ++n) {
    stop = CalculatePresetWatching(n, keyState.keyDown[kEsc]);
    PokeB(VideoSegment, uint16_t((ProgressRow * 80 + 33 + n) * 2 + 1), DoneAttr);
  }
  ClearKeyPressed();
}
