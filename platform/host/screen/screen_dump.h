// Screen dump: the video memory as 25 lines of UTF-8 text (code page 437
// glyphs, code 0 as a blank), an empty line, then 25 lines of 160
// hexadecimal digits, each cell's attribute.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bios/memory.h"

std::string FormatScreenDump(const uint8_t video[VideoBytes]);
bool WriteScreenDump(const std::string& path, const uint8_t video[VideoBytes], std::string& error);
