// Text loading: a text file read into lines, one heap block a line.
#pragma once
#include <cstdint>

extern uint8_t* codePageTables;  // CodePageTables: 4 x 256 bytes, heap block

void LoadText();
void FreeText();
