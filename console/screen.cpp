// Screen layout.
#include "console/screen.h"

uint8_t meterOn = 1;

void DrawScreen() {}
void WriteTitleLine(int, const std::string&) {}
void RedrawScreen() {}
void DrawLevelMeter(int16_t) {}
void DimLevelMeter() {}
