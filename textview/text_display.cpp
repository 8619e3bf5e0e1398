// Text viewer panel: rows 7 to 23, columns 1 to 78 show the loaded text
// through the translation table of `codePage`, with digits and letters
// coloured when `colourTextOn`.
#include "textview/text_display.h"

#include "platform/bios/memory.h"
#include "shell/program_state.h"
#include "textview/text_store.h"

namespace {

constexpr int PanelTop = 7;
constexpr int PanelRows = 17;
constexpr int PanelLeft = 1;
constexpr int PanelColumns = 78;
constexpr int NameRow = 6;
constexpr int NameColumn = 70;
constexpr uint8_t DigitColour = 10;
constexpr uint8_t LetterColour = 2;
constexpr uint8_t PlainColour = 8;

const char* const codePageNames[4] = {
    "\xCD\xCD\xCD\xCD\xCDNRM",
    "ISOLAT-1",
    "\xCD\xCDKOI8-R",
    "\xCD\xCDWIN866",
};

uint16_t CellOffset(int row, int column) { return uint16_t(160 * row + 2 * column); }

void LimitScroll(TextStore& t) {
  if (t.leftColumn < 0) t.leftColumn = 0;
  if (t.longestLine <= PanelColumns) t.leftColumn = 0;
  else if (t.leftColumn > t.longestLine - PanelColumns) t.leftColumn = int16_t(t.longestLine - PanelColumns);
  if (t.topLine < 0) t.topLine = 0;
  if (t.lastLine <= 15) t.topLine = 0;
  else if (t.topLine > t.lastLine - 15) t.topLine = int16_t(t.lastLine - 15);
}

uint8_t ColourOf(uint8_t g) {
  if (!colourTextOn) return PlainColour;
  if (g >= '0' && g <= '9') return DigitColour;
  if ((g >= 0x41 && g <= 0x5A) || (g >= 0x61 && g <= 0x7A) || (g >= 0x80 && g <= 0xEF)) return LetterColour;
  return PlainColour;
}

uint8_t Translate(uint8_t c) {
  if (!codePageTables) return c;
  int table = codePage >= 1 && codePage <= 4 ? codePage - 1 : 0;
  return codePageTables[256 * table + c];
}

void DrawRow(int row, int line) {
  const TextStore& t = textStore;
  // Lines past the end of the text, or past the store, count as empty.
  bool inText = line >= 0 && line < MaxTextLines && line <= t.lastLine;
  int length = inText && t.lineText[line] ? t.lineLength[line] : 0;
  for (int x = 0; x < PanelColumns; ++x) {
    int p = t.leftColumn + x;
    uint16_t cell = CellOffset(row, PanelLeft + x);
    if (p < length) {
      uint8_t g = Translate(t.lineText[line][p]);
      PokeB(VideoSegment, cell, g);
      PokeB(VideoSegment, uint16_t(cell + 1), ColourOf(g));
    } else {
      PokeB(VideoSegment, cell, 0);  // shown blank; the attribute stays
    }
  }
}

}  // namespace

void DrawTextPanel() {
  LimitScroll(textStore);
  for (int r = 0; r < PanelRows; ++r) DrawRow(PanelTop + r, textStore.topLine + r);
}

void DrawCodePageName() {
  const char* name = codePageNames[codePage >= 1 && codePage <= 4 ? codePage - 1 : 0];
  for (int i = 0; i < 8; ++i) PokeB(VideoSegment, CellOffset(NameRow, NameColumn + i), uint8_t(name[i]));
}
