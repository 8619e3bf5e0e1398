// The BIOS keyboard interrupt (INT 9): shift states, pause, Ctrl-Break and
// the type-ahead buffer with the key words a PC BIOS stores.
#pragma once
#include <cstdint>

struct Registers;

void BiosKeyboardInterrupt(Registers& regs);
// The word (scan code << 8 | character) the BIOS stores for a make code
// with the given shift flags (0040:0017) and E0 prefix; 0 stores nothing.
uint16_t BiosKeyWord(uint8_t makeCode, uint8_t shiftFlags, bool grey);
void ResetBreakCount();
uint32_t BiosBreakCount();
