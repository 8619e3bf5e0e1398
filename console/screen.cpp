// Screen layout: the frame, the title, the volume labels, the level meter,
// and the whole-screen rebuild for the current view.
#include "console/screen.h"

#include <array>

#include "console/help_panel.h"
#include "console/key_commands.h"
#include "console/presets_panel.h"
#include "platform/bios/memory.h"
#include "shell/program_state.h"
#include "textview/text_display.h"

uint8_t meterOn = 1;

namespace {

constexpr uint8_t HLine = 205;
constexpr uint8_t VLine = 186;
constexpr uint8_t MeterBlock = 254;
constexpr int MeterLeft = 2;
constexpr int MeterRight = 77;

const char* const volumeLabels = " Master  Treble   Bass   Voice    MIDI     CD     Line  Mic Spk ";

bool OnScreen(int row, int column) { return row >= 0 && row < ScreenRows && column >= 0 && column < ScreenColumns; }

uint16_t CellOffset(int row, int column) { return uint16_t(160 * row + 2 * column); }

void SetMeterRows(int first, int last, uint8_t attr) {
  for (int row = first; row <= last; ++row) {
    PutAttr(row, MeterLeft, attr);
    PutAttr(row, MeterRight, attr);
  }
}

void DrawFrameLine(int row) {
  for (int column = 1; column <= 78; ++column) PutChar(row, column, HLine);
}

}  // namespace

void PutChar(int row, int column, uint8_t ch) {
  if (OnScreen(row, column)) PokeB(VideoSegment, CellOffset(row, column), ch);
}

void PutAttr(int row, int column, uint8_t attr) {
  if (OnScreen(row, column)) PokeB(VideoSegment, uint16_t(CellOffset(row, column) + 1), attr);
}

void PutCell(int row, int column, uint8_t ch, uint8_t attr) {
  PutChar(row, column, ch);
  PutAttr(row, column, attr);
}

int CentreColumn(int length) { return (ScreenColumns - length) / 2; }

void WriteCentredChars(int row, std::string_view text) {
  int start = CentreColumn(int(text.size()));
  for (size_t i = 0; i < text.size(); ++i) PutChar(row, start + int(i), uint8_t(text[i]));
}

void WriteCentred(int row, std::string_view text, uint8_t attr) {
  int start = CentreColumn(int(text.size()));
  for (size_t i = 0; i < text.size(); ++i) PutCell(row, start + int(i), uint8_t(text[i]), attr);
}

void DrawScreen() {
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column) PutCell(row, column, 0, AttrGrey);
  for (int row : {0, 6, 24}) DrawFrameLine(row);
  for (int row = 1; row <= 23; ++row) {
    PutChar(row, 0, VLine);
    PutChar(row, 79, VLine);
  }
  PutChar(0, 0, 201);
  PutChar(0, 79, 187);
  PutChar(6, 0, 204);
  PutChar(6, 79, 185);
  PutChar(24, 0, 200);
  PutChar(24, 79, 188);
  WriteCentredChars(0, programTitle);
  WriteCentred(4, volumeLabels, AttrDarkGrey);
  for (int row = 1; row <= 5; ++row) {
    PutChar(row, MeterLeft, MeterBlock);
    PutChar(row, MeterRight, MeterBlock);
  }
}

void WriteTitleLine(int row, std::string_view text) {
  DrawFrameLine(row);
  WriteCentredChars(row, text);
}

void RedrawScreen() {
  DrawScreen();
  WriteTitleLine(24, midiFileName);
  switch (viewMode) {
    case ViewText:
      WriteTitleLine(6, textFileName);
      if (textLoaded) {
        DrawTextPanel();
        DrawCodePageName();
      }
      break;
    case ViewHelp:
      WriteTitleLine(6, "Help");
      DrawHelp();
      break;
    case ViewPresets:
      WriteTitleLine(6, "Presets Values");
      DrawPresetsPanel();
      break;
    default:
      break;
  }
}

namespace {

int MeterLit(int16_t sample) {
  int magnitude = sample < 0 ? -int(sample) : int(sample);
  int lit = magnitude / 25;
  return lit > 5 ? 5 : lit;  // only -128..127 reach the meter; anything larger lights all five
}

// The main loop's meter shows the level of every MeterEvery-th pass: 1.5 ms
// apart at 44.1 kHz, far finer than a screen shows it, and the passes in
// between skip the meter altogether.
constexpr int MeterEvery = 64;
int meterDrawn = -1;   // the lit count UpdateLevelMeter drew last, -1 for none
int passesToMeter = 1;  // passes until UpdateLevelMeter looks at the level

}  // namespace

// Row r (1 to 5) of the meter for each lit count: lit from the bottom up.
constexpr auto meterRows = [] {
  std::array<std::array<uint8_t, 5>, 6> rows{};
  for (int lit = 0; lit <= 5; ++lit)
    for (int row = 1; row <= 5; ++row) rows[size_t(lit)][size_t(row - 1)] = row > 5 - lit ? AttrLightGreen : AttrDarkGrey;
  return rows;
}();

// Every row written from the table: the same ten cells whatever the level,
// so the draw has no branch on the sample.
void DrawLevelMeter(int16_t sample) {
  const auto& rows = meterRows[size_t(MeterLit(sample))];
  for (int row = 1; row <= 5; ++row) {
    PokeB(VideoSegment, uint16_t(CellOffset(row, MeterLeft) + 1), rows[size_t(row - 1)]);
    PokeB(VideoSegment, uint16_t(CellOffset(row, MeterRight) + 1), rows[size_t(row - 1)]);
  }
}

void DimLevelMeter() { SetMeterRows(1, 5, AttrDarkGrey); }

void UpdateLevelMeter(int16_t sample) {
  if (--passesToMeter != 0) return;
  passesToMeter = MeterEvery;
  int lit = MeterLit(sample);
  if (lit == meterDrawn) return;
  DrawLevelMeter(sample);
  meterDrawn = lit;
}

void ForgetLevelMeter() {
  meterDrawn = -1;
  passesToMeter = 1;
}
