// The key commands: one pass over every command key, in a fixed order.
// A command acts while its key is held, once per pass.
#pragma once
#include <cstdint>

enum ViewMode : uint8_t { ViewText = 0, ViewHelp = 1, ViewPresets = 2 };

extern uint8_t viewMode;
extern int8_t selectedParam;    // 1..28, the presets values cursor
extern uint8_t selectedVolume;  // 1..16, the volume row cursor

// One pass: every command whose key is held, then the mixer rows, then a new
// tick snapshot. The main loop calls it behind its two-tick gate.
void RunKeyCommands();
