// Display fonts: code page 437 with the codes where 865 and 866 differ.
#include "platform/host/screen/display_font.h"

#include "platform/host/screen/cp437.h"

namespace {

uint16_t font = 437;

// Code page 865 differs from 437 in three codes.
char16_t Cp865Glyph(uint8_t code) {
  switch (code) {
    case 0x9B: return 0x00F8;  // ø
    case 0x9D: return 0x00D8;  // Ø
    case 0xAF: return 0x00A4;  // ¤
    default: return Cp437ToUnicode(code);
  }
}

// Code page 866: the Cyrillic alphabet around the line-drawing block of 437.
constexpr char16_t cp866Tail[16] = {0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
                                    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

char16_t Cp866Glyph(uint8_t code) {
  if (code >= 0x80 && code <= 0xAF) return char16_t(0x0410 + (code - 0x80));  // А..я up to п
  if (code >= 0xE0 && code <= 0xEF) return char16_t(0x0440 + (code - 0xE0));  // р..я
  if (code >= 0xF0) return cp866Tail[code - 0xF0];
  return Cp437ToUnicode(code);
}

}  // namespace

bool SelectDisplayFont(uint16_t codePage) {
  if (codePage != 437 && codePage != 865 && codePage != 866) return false;
  font = codePage;
  return true;
}

uint16_t DisplayFont() { return font; }

char16_t FontGlyph(uint8_t code) {
  if (font == 866) return Cp866Glyph(code);
  if (font == 865) return Cp865Glyph(code);
  return Cp437ToUnicode(code);
}

std::string FontGlyphUtf8(uint8_t code) {
  char16_t u = FontGlyph(code);
  std::string out;
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | (u >> 6));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
  return out;
}
