// Presets values panel: fourteen label lines on rows 8 to 21, centred, and
// the values right-aligned on blank label positions 17 (left) and 37 (right).
#include "console/presets_panel.h"

#include <string>
#include <string_view>

#include "audio/preset_model.h"
#include "console/key_commands.h"
#include "console/screen.h"

namespace {

constexpr int LabelLength = 37;
constexpr int FirstRow = 8;

const char* const labelLines[14] = {
    "Compressor         Reverberator      ", "Level 1            Delay             ",
    "Level 2            Decay             ", "Volume             Delay1            ",
    "Filter 1           Decay1            ", "Period             Delay2            ",
    "Volume             Decay2            ", "Distortion         Delay3            ",
    "Level 1            Decay3            ", "Level 2            Delay4            ",
    "Volume             Decay4            ", "Filter 2           Delay5            ",
    "Period             Decay5            ", "Volume             Volume            ",
};

// Attribute of position p (1 to 37) of label line r (1 to 14).
uint8_t LabelAttr(int r, int p) {
  bool left = p >= 1 && p <= 10;
  bool right = p >= 20 && p <= 31;
  if (r == 1 && right) return AttrLightGreen;
  if ((r == 1 || r == 5 || r == 8 || r == 12) && left) return AttrLightGreen;
  if (left || right) return AttrGreen;
  return AttrDarkGrey;
}

void DrawLabels() {
  int start = CentreColumn(LabelLength);
  for (int r = 1; r <= 14; ++r)
    for (int p = 1; p <= LabelLength; ++p)
      PutCell(FirstRow - 1 + r, start + p - 1, uint8_t(labelLines[r - 1][p - 1]), LabelAttr(r, p));
}

// The value's text in `buffer` (6 bytes at least); no allocation.
std::string_view ValueText(int row, uint16_t value, char* buffer) {
  if (IsSwitchParam(row)) return value != 0 ? " On" : " Off";
  char* end = buffer + 5;
  char* at = end;
  do {
    *--at = char('0' + value % 10);
    value = uint16_t(value / 10);
  } while (value != 0);
  return std::string_view(at, size_t(end - at));
}

void DrawValue(int v, uint16_t value) {
  char buffer[6];
  std::string_view text = ValueText(v, value, buffer);
  int row = FirstRow + (v - 1) % 14;
  int last = v <= 14 ? 37 : 57;
  int first = last - int(text.size()) + 1;
  for (size_t i = 0; i < text.size(); ++i) {
    PutChar(row, first + int(i), uint8_t(text[i]));
    if (v == selectedParam) PutAttr(row, first + int(i), AttrLightGreen);
  }
}

}  // namespace

bool IsSwitchParam(int row) { return row == 1 || row == 5 || row == 8 || row == 12 || row == 15; }

void DrawPresetsPanel() {
  if (selectedParam < 1) selectedParam = 1;
  if (selectedParam > ParamCount) selectedParam = ParamCount;
  DrawLabels();
  // A preset number outside 1 to 12 (a damaged configuration) has no
  // parameters to show: the labels stand alone until F1 to F12 is pressed.
  if (presetParams == nullptr || currentPreset < 1 || currentPreset > PresetCount) return;
  const PresetParams& params = presetParams[currentPreset - 1];
  for (int v = 1; v <= ParamCount; ++v) DrawValue(v, params.words[v - 1]);
}
