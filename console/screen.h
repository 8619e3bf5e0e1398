// The screen layout: frame, title, volume labels, level meter, title lines.
#pragma once
#include <cstdint>
#include <string>

extern uint8_t meterOn;

void DrawScreen();
void WriteTitleLine(int row, const std::string& text);
void RedrawScreen();
void DrawLevelMeter(int16_t sample);
void DimLevelMeter();
