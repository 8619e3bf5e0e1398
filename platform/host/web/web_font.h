// The browser console's bitmap font: 8 x 16 glyphs for every code point the
// display font tables show (code pages 437, 865 and 866).
#pragma once
#include <cstdint>

struct WebGlyph {
  char16_t codePoint;
  uint8_t rows[16];  // one byte a scan line, bit 7 the leftmost pixel
};

extern const WebGlyph webGlyphs[];  // sorted by code point
extern const int webGlyphCount;

// The glyph of a code point, or nullptr when the font has none.
const uint8_t* WebGlyphRows(char16_t codePoint);
