// The screen layout: frame, title, volume labels, level meter, title lines,
// and the cell helpers every console drawing goes through.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;

// Text attributes of the console, all on black.
constexpr uint8_t AttrGrey = 7;         // frame, title, title lines, cleared cells
constexpr uint8_t AttrDarkGrey = 8;     // unselected, off, unlit
constexpr uint8_t AttrGreen = 2;        // panel labels, letters of the help
constexpr uint8_t AttrLightGreen = 10;  // selected, on, lit, digits of the help

extern uint8_t meterOn;

// Cells of video memory; a cell outside the 80 x 25 screen is never written.
void PutChar(int row, int column, uint8_t ch);
void PutAttr(int row, int column, uint8_t attr);
void PutCell(int row, int column, uint8_t ch, uint8_t attr);
// The centring rule: a text of n characters starts at column (80 - n) div 2.
int CentreColumn(int length);
// A centred text on one row: characters only, or characters with attribute.
// Characters that would fall outside the row are dropped. Views, so that
// fixed texts cost no allocation on the main loop.
void WriteCentredChars(int row, std::string_view text);
void WriteCentred(int row, std::string_view text, uint8_t attr);

void DrawScreen();
void WriteTitleLine(int row, std::string_view text);
void RedrawScreen();
void DrawLevelMeter(int16_t sample);
void DimLevelMeter();
// The main loop's meter, called every pass: DrawLevelMeter with every 64th
// pass's sample, when its lit count differs from what it drew last. Outside
// the key commands nothing else writes the meter's cells, and nothing but
// the screen's viewer reads them between passes, so after a key pass (and
// for the last pass) ForgetLevelMeter makes the next update draw at once.
void UpdateLevelMeter(int16_t sample);
void ForgetLevelMeter();
