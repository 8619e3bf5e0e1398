// Code page 437 glyphs as Unicode, for the screen back-ends.
#pragma once
#include <cstdint>

char16_t Cp437ToUnicode(uint8_t code);
