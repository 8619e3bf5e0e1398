// Program-wide state set up by start-up and used across the console.
#pragma once
#include <cstdint>
#include <string>

extern std::string textFileName;   // the text viewer's title: file name or loader status
extern std::string midiFileName;   // the bottom line: file name or loader status
extern uint8_t textLoaded;
extern uint8_t midiLoaded;
extern std::string launchDir;      // the current directory at start, with drive
extern uint32_t tickSnapshot;      // BIOS tick count at the end of the last key pass
extern uint8_t colourTextOn;
extern uint8_t codePage;           // 1..4

// The BIOS tick count, read through the BIOS time service (INT 1Ah).
uint32_t BiosTickCount();

// The program title of the banner and the screen.
extern const char* const programTitle;
