// Mixer rows: the current preset and global switches, the mixer's input and
// output switches with their gains, and the sixteen volumes in hexadecimal.
// They are drawn on the main loop in the middle of a run: no allocation.
#include "mixer/mixer_panel.h"

#include <iterator>
#include <string_view>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "console/key_commands.h"
#include "console/screen.h"
#include "mixer/mixer.h"

namespace {

constexpr std::string_view presetRowText = "D 01 02 03 04 05 06 07 08 09 10 11 12 R";
constexpr std::string_view inputRowText = "In : MIDI LR LR CD LR LR Line LR LR Mic L R AGC Gain x  x ";
constexpr std::string_view outputRowText = "Out : CD L R Line L R Mic LR Gain x  x ";

// A switch byte of the record and the row-2 or row-3 columns it lights.
struct SwitchPlace {
  uint8_t byte;
  uint8_t first;
  uint8_t last;
};

// Row 2, in drawing order.
constexpr SwitchPlace inputPlaces[] = {
    {16, 21, 21}, {17, 22, 22}, {24, 24, 24}, {25, 25, 25}, {18, 30, 30}, {19, 31, 31},
    {26, 33, 33}, {27, 34, 34}, {20, 41, 41}, {21, 42, 42}, {28, 44, 44}, {29, 45, 45},
    {22, 51, 51}, {30, 53, 53}, {39, 55, 57},
};
// Row 3.
constexpr SwitchPlace outputPlaces[] = {
    {32, 29, 29}, {33, 31, 31}, {34, 38, 38}, {35, 40, 40}, {36, 46, 47},
};

void LightPlaces(int row, const SwitchPlace* places, int count) {
  for (int i = 0; i < count; ++i) {
    if (mixerState.b[places[i].byte] != MixerSwitchOn) continue;
    for (int column = places[i].first; column <= places[i].last; ++column) PutAttr(row, column, AttrLightGreen);
  }
}

// The digit of a gain byte: "1", "2" or "4" for the values the keys make.
void PutGain(int row, int column, uint8_t gain) { PutCell(row, column, uint8_t(48 + gain), AttrLightGreen); }

uint8_t HexDigit(int nibble) { return uint8_t("0123456789ABCDEF"[nibble & 15]); }

}  // namespace

void DrawPresetRow() {
  WriteCentred(1, presetRowText, AttrDarkGrey);
  if (distortionOn != 0) PutAttr(1, 20, AttrLightGreen);
  // A preset number from a damaged configuration lights nothing, so the
  // highlight never lands outside the numbers of row 1.
  if (currentPreset >= 1 && currentPreset <= PresetCount) {
    PutAttr(1, 3 * currentPreset + 19, AttrLightGreen);
    PutAttr(1, 3 * currentPreset + 20, AttrLightGreen);
  }
  if (reverbOn != 0) PutAttr(1, 58, AttrLightGreen);
}

void DrawSwitchRows() {
  WriteCentred(2, inputRowText, AttrDarkGrey);
  WriteCentred(3, outputRowText, AttrDarkGrey);
  LightPlaces(2, inputPlaces, int(std::size(inputPlaces)));
  PutGain(2, 65, mixerState.b[23]);
  PutGain(2, 68, mixerState.b[31]);
  LightPlaces(3, outputPlaces, int(std::size(outputPlaces)));
  PutGain(3, 55, mixerState.b[37]);
  PutGain(3, 58, mixerState.b[38]);
}

void DrawVolumeRow() {
  if (selectedVolume < 1) selectedVolume = 16;
  if (selectedVolume > 16) selectedVolume = 1;
  for (int i = 1; i <= 16; ++i) {
    uint8_t value = mixerState.b[i - 1];
    PutCell(5, 4 * i + 5, HexDigit(value >> 4), AttrDarkGrey);
    PutCell(5, 4 * i + 6, HexDigit(value), AttrDarkGrey);
  }
  PutAttr(5, 4 * selectedVolume + 5, AttrLightGreen);
  PutAttr(5, 4 * selectedVolume + 6, AttrLightGreen);
}
