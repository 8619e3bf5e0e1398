// Key scripts: one event a line, "SECONDS down|up|tap KEY", machine time.
// Blank lines and lines starting with "#" are skipped. "tap" is a press and
// a release 50 ms later. KEY may be a chord such as "Alt+M" or
// "Ctrl+Alt+Del": its keys go down in that order and come up in reverse.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScriptedBytes {
  uint64_t atNanos;
  std::vector<uint8_t> bytes;
};

// Parses the script text; on an error returns false with a message naming the line.
bool ParseKeyScript(const std::string& text, std::vector<ScriptedBytes>& events, std::string& error);
// Reads the file and schedules its events on the machine clock.
bool LoadKeyScript(const std::string& path, std::string& error);
