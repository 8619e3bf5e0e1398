// Key commands.
#include "console/key_commands.h"

#include "platform/memory.h"
#include "shell/program_state.h"

uint8_t viewMode = 0;
int8_t selectedParam = 1;
uint8_t selectedVolume = 1;

void RunKeyCommands() { tickSnapshot = PeekD(BiosDataSegment, 0x6C); }
