// The four character translation tables that every installation starts
// with: 1 leaves every code alone, 2 shows ISO 8859-1 letters in code page
// 865, 3 turns KOI8-R into code page 866, 4 the Windows-1251 letters.
#pragma once
#include <cstdint>

constexpr int CodePageTableBytes = 4 * 256;

// Fills the 1024-byte CodePageTables block, table k at 256 * (k - 1).
void BuildCodePageTables(uint8_t tables[CodePageTableBytes]);
