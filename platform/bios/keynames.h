// Key names of key scripts and the scan-code set 1 bytes a PC keyboard
// sends for them (E0 prefix for the grey keys).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct KeyCode {
  uint8_t make = 0;   // set 1 make code
  bool grey = false;  // sent with the 0xE0 prefix
  bool pause = false; // the Pause key's own six-byte sequence
};

bool LookupKeyName(const std::string& name, KeyCode& key);
// "Alt+M", "Ctrl+Alt+Del": the keys of a chord in the order they go down;
// false with the name that is not a key.
bool LookupChord(const std::string& chord, std::vector<KeyCode>& keys, std::string& bad);
// The Pause key's make sequence (it has no break).
inline constexpr uint8_t PauseMakeBytes[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
std::vector<uint8_t> MakeBytes(const KeyCode& key);
std::vector<uint8_t> BreakBytes(const KeyCode& key);
// All names, for --help and error messages.
std::string KeyNameList();
