// Screen, font and status frames of the console page.
#include "platform/host/web/web_frames.h"

#include <algorithm>

#include "platform/host/screen/display_font.h"
#include "platform/host/screen/terminal_screen.h"
#include "platform/host/web/web_font.h"

namespace {

// Builds the byte strings the page receives. EncodeScreenFrame compares the new state with what
// the connection was last sent, writes the differing cells as runs and stores the new state for
// the next comparison, so a non-empty frame that is not delivered leaves the page behind. The font
// and status encoders compare nothing and build their whole frame on every call.
constexpr int Cells = VideoBytes / 2;
constexpr int MergeGap = 2;  // unchanged cells a run may carry rather than start anew (a run header is 4 bytes)

void PutWord(std::string& out, uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}

bool CellDiffers(const ScreenState& a, const ScreenState& b, int cell) {
  return a.cells[cell * 2] != b.cells[cell * 2] || a.cells[cell * 2 + 1] != b.cells[cell * 2 + 1];
}

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
}

}  // namespace

const uint8_t* WebGlyphRows(char16_t codePoint) {
  const WebGlyph* end = webGlyphs + webGlyphCount;
  // The search needs webGlyphs in ascending codePoint order; it finds the first entry not below
  // codePoint, which may be another character or the end.
  const WebGlyph* g =
      std::lower_bound(webGlyphs, end, codePoint, [](const WebGlyph& a, char16_t u) { return a.codePoint < u; });
  return g != end && g->codePoint == codePoint ? g->rows : nullptr;
}

std::string EncodeScreenFrame(const ScreenState& now, ShownScreen& shown, uint32_t frameNumber) {
  bool whole = !shown.valid;
  if (!whole && now == shown.state) return "";
  std::string out;
  out += 'S';
  out += char(whole ? 1 : 0);
  PutWord(out, now.cursor);
  out += char(now.cursorStart);
  out += char(now.cursorEnd);
  PutWord(out, frameNumber & 0xFFFF);
  PutWord(out, frameNumber >> 16);
  int cell = 0;
  while (cell < Cells) {
    if (!whole && !CellDiffers(now, shown.state, cell)) {
      ++cell;
      continue;
    }
    int first = cell, last = cell, gap = 0;
    // Changes in cells 5 and 8 make one run of 4, as the two cells between cost no more than a new
    // header; with 5 and 9 the third unchanged cell ends the run.
    for (++cell; cell < Cells && gap <= MergeGap; ++cell) {
      if (whole || CellDiffers(now, shown.state, cell)) {
        last = cell;
        gap = 0;
      } else {
        ++gap;
      }
    }
    PutWord(out, uint32_t(first));
    PutWord(out, uint32_t(last - first + 1));
    out.append(reinterpret_cast<const char*>(now.cells + first * 2), size_t(last - first + 1) * 2);
    // Steps back over trailing unchanged cells, which the run leaves out.
    cell = last + 1;
  }
  shown.state = now;
  shown.valid = true;
  return out;
}

std::string EncodeFontFrame() {
  std::string out;
  out += 'F';
  PutWord(out, DisplayFont());
  for (int code = 0; code < 256; ++code) {
    char16_t u = FontGlyph(uint8_t(code));
    // Every code must add exactly 16 bytes, as the page finds a glyph by position: code 65 starts
    // at byte 3 + 65 * 16 = 1043.
    const uint8_t* rows = WebGlyphRows(u == 0 ? u' ' : u);
    if (!rows) rows = WebGlyphRows(u'?');
    out.append(reinterpret_cast<const char*>(rows), 16);
  }
  return out;
}

std::string EncodeStatusFrame(const AudioStatus& status) {
  std::string out = "{\"t\":\"status\",\"line\":";
  AppendJsonString(out, StatusLineText(status, 80));
  out += ",\"backEnd\":";
  AppendJsonString(out, status.backEnd);
  out += ",\"state\":";
  AppendJsonString(out, status.state);
  out += ",\"xruns\":" + std::to_string(status.xruns);
  out += ",\"latePeriods\":" + std::to_string(status.latePeriods);
  out += ",\"lateSamples\":" + std::to_string(status.lateSamples) + "}";
  return out;
}
