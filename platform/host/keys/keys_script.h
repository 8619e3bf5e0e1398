// Key scripts: one event a line, "SECONDS down|up|tap KEY", machine time.
// Blank lines and lines starting with "#" are skipped, and a "#" after an
// event starts a comment. "down" and "up" are a raw press and release;
// "tap" acts once, in a key pass of its own (key_sender.h). KEY may be a
// chord such as "Alt+M" or "Ctrl+Alt+Del": its keys go down in that order
// and come up in reverse.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios/keynames.h"
#include "platform/host/keys/key_sender.h"  // MaxChordKeys

enum class ScriptAction : uint8_t { Down, Up, Tap };

// One line's event, kept small: a long script stays compact in memory.
struct ScriptEvent {
  uint64_t atNanos = 0;
  ScriptAction action = ScriptAction::Tap;
  uint8_t count = 0;
  KeyCode keys[MaxChordKeys];
};

// Parses the script text into events in time order (lines of the same time
// in their order); on an error returns false with a message naming the line.
bool ParseKeyScript(const std::string& text, std::vector<ScriptEvent>& events, std::string& error);
// Reads the file and plays its events on the machine clock.
bool LoadKeyScript(const std::string& path, std::string& error);
