// The main loop: sample clock and key poll in one.
#pragma once

#include <cstdint>

void MainLoop();
// The key-command gate: two ticks past the snapshot, or any count below it
// (the BIOS count restarts at midnight).
bool KeyGateOpen(uint32_t ticks, uint32_t snapshot);
