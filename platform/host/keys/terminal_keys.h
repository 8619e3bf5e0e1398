// Key back-end for a terminal: standard input in raw mode, read by a host
// thread; its bytes become the set 1 bytes of a PC keyboard at the keyboard
// controller, one IRQ 1 each.
#pragma once
#include <string>

// askKitty: ask the terminal for the kitty keyboard protocol (only when
// the screen is on the terminal too; the flags are pushed on its alternate
// screen). False with a message when the terminal cannot be read.
bool OpenTerminalKeys(bool askKitty, std::string& error);
void CloseTerminalKeys();
// Called at the program's video mode sets: its screen stage begins, and
// with it the key gate's first tick snapshot.
void TerminalKeysModeSet();
