// Key back-end for a terminal: standard input in raw mode, read by a host
// thread; its key events go to the machine's key sender (key_input.h).
#pragma once
#include <string>

// askKitty: ask the terminal for the kitty keyboard protocol (only when
// the screen is on the terminal too; the flags are pushed on its alternate
// screen). False with a message when the terminal cannot be read.
bool OpenTerminalKeys(bool askKitty, std::string& error);
void CloseTerminalKeys();
