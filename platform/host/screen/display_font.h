// The display card's font: the glyphs the screen back-ends show for the
// character codes in video memory. Code page 437 (the default), 865 (Nordic)
// or 866 (Cyrillic); the frame and block characters are the same in all.
#pragma once
#include <cstdint>
#include <string>

// False, with the font unchanged, for a code page without a font here.
bool SelectDisplayFont(uint16_t codePage);
uint16_t DisplayFont();
char16_t FontGlyph(uint8_t code);
std::string FontGlyphUtf8(uint8_t code);
