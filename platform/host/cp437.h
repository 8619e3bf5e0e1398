// Code page 437 glyphs as Unicode, for the screen back-ends.
#pragma once
#include <cstdint>
#include <string>

char16_t Cp437ToUnicode(uint8_t code);
std::string Cp437ToUtf8(uint8_t code);
