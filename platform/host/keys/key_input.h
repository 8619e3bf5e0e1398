// The machine's one key sender: every key source (terminal, key script,
// MIDI, browser) hands its keys here, from any thread; the sender decides
// when their bytes go to the keyboard controller (key_sender.h), from what
// the machine reports: the end of each key pass, each timer tick and each
// change of the keyboard handler.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/host/keys/key_sender.h"

// At boot, before any source opens: nothing down, nothing waiting, no
// drops counted. Hooks itself into the BIOS and the vector table.
void KeyInputOpen();
void KeyInputClose();

// A real key going down or coming up (a release before any pass has seen
// the key waits for one).
void KeyInputPress(const KeyCode& key);
void KeyInputRelease(const KeyCode& key);
// A tap: acts in one key pass of its own, in order. forProgram: only for
// the program's own handler, waiting while a dialog reads keys through the
// BIOS (a pedal's tap); otherwise the dialog gets it.
void KeyInputTap(const KeyChord& chord, bool forProgram = false);
// Raw presses and releases, in order behind the taps before them.
void KeyInputDown(const KeyChord& chord);
void KeyInputUp(const KeyChord& chord);
// A terminal's key events (key_parser.h).
void KeyInputTermEvents(const std::vector<TermKeyEvent>& events);
// Everything still down comes up, nothing waits any more.
void KeyInputReleaseAll();

// Taps dropped because more came than the program could take in time.
uint64_t KeysDropped();
