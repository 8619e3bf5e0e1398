// The key commands: one pass over every command key, in a fixed order.
#pragma once
#include <cstdint>

enum ViewMode : uint8_t { ViewText = 0, ViewHelp = 1, ViewPresets = 2 };

extern uint8_t viewMode;
extern int8_t selectedParam;
extern uint8_t selectedVolume;

void RunKeyCommands();
