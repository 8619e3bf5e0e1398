// Key name table.
#include "platform/bios/keynames.h"

#include <cctype>
#include <iterator>

namespace {

struct NamedKey {
  const char* name;
  KeyCode key;
};

constexpr NamedKey keys[] = {
    {"Esc", {0x01}},       {"1", {0x02}},         {"2", {0x03}},          {"3", {0x04}},
    {"4", {0x05}},         {"5", {0x06}},         {"6", {0x07}},          {"7", {0x08}},
    {"8", {0x09}},         {"9", {0x0A}},         {"0", {0x0B}},          {"Minus", {0x0C}},
    {"Equals", {0x0D}},    {"Backspace", {0x0E}}, {"Tab", {0x0F}},        {"Q", {0x10}},
    {"W", {0x11}},         {"E", {0x12}},         {"R", {0x13}},          {"T", {0x14}},
    {"Y", {0x15}},         {"U", {0x16}},         {"I", {0x17}},          {"O", {0x18}},
    {"P", {0x19}},         {"LBracket", {0x1A}},  {"RBracket", {0x1B}},   {"Enter", {0x1C}},
    {"Ctrl", {0x1D}},      {"A", {0x1E}},         {"S", {0x1F}},          {"D", {0x20}},
    {"F", {0x21}},         {"G", {0x22}},         {"H", {0x23}},          {"J", {0x24}},
    {"K", {0x25}},         {"L", {0x26}},         {"Semicolon", {0x27}},  {"Quote", {0x28}},
    {"Grave", {0x29}},     {"Shift", {0x2A}},     {"Backslash", {0x2B}},  {"Z", {0x2C}},
    {"X", {0x2D}},         {"C", {0x2E}},         {"V", {0x2F}},          {"B", {0x30}},
    {"N", {0x31}},         {"M", {0x32}},         {"Comma", {0x33}},      {"Period", {0x34}},
    {"Slash", {0x35}},     {"RShift", {0x36}},    {"PadStar", {0x37}},    {"Alt", {0x38}},
    {"Space", {0x39}},     {"CapsLock", {0x3A}},  {"F1", {0x3B}},         {"F2", {0x3C}},
    {"F3", {0x3D}},        {"F4", {0x3E}},        {"F5", {0x3F}},         {"F6", {0x40}},
    {"F7", {0x41}},        {"F8", {0x42}},        {"F9", {0x43}},         {"F10", {0x44}},
    {"NumLock", {0x45}},   {"ScrollLock", {0x46}}, {"Pad7", {0x47}},      {"Pad8", {0x48}},
    {"Pad9", {0x49}},      {"PadMinus", {0x4A}},  {"Pad4", {0x4B}},       {"Pad5", {0x4C}},
    {"Pad6", {0x4D}},      {"PadPlus", {0x4E}},   {"Pad1", {0x4F}},       {"Pad2", {0x50}},
    {"Pad3", {0x51}},      {"Pad0", {0x52}},      {"PadPeriod", {0x53}},  {"F11", {0x57}},
    {"F12", {0x58}},       {"Home", {0x47, true}}, {"Up", {0x48, true}},  {"PgUp", {0x49, true}},
    {"Left", {0x4B, true}}, {"Right", {0x4D, true}}, {"End", {0x4F, true}}, {"Down", {0x50, true}},
    {"PgDn", {0x51, true}}, {"Ins", {0x52, true}}, {"Del", {0x53, true}},  {"RCtrl", {0x1D, true}},
    {"RAlt", {0x38, true}}, {"PadEnter", {0x1C, true}}, {"PadSlash", {0x35, true}},
    {"Pause", {0x45, false, true}},
};

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == 0;
}

}  // namespace

bool LookupKeyName(const std::string& name, KeyCode& key) {
  for (const auto& k : keys)
    if (SameName(name, k.name)) {
      key = k.key;
      return true;
    }
  return false;
}

bool LookupChord(const std::string& chord, std::vector<KeyCode>& keys, std::string& bad) {
  keys.clear();
  size_t from = 0;
  for (;;) {
    size_t plus = chord.find('+', from);
    std::string name = chord.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
    KeyCode key;
    if (!LookupKeyName(name, key)) {
      bad = name;
      return false;
    }
    keys.push_back(key);
    if (plus == std::string::npos) return true;
    from = plus + 1;
  }
}

std::vector<uint8_t> MakeBytes(const KeyCode& key) {
  if (key.pause) return {std::begin(PauseMakeBytes), std::end(PauseMakeBytes)};
  if (key.grey) return {0xE0, key.make};
  return {key.make};
}

std::vector<uint8_t> BreakBytes(const KeyCode& key) {
  if (key.pause) return {};  // the Pause key sends no break code
  uint8_t brk = uint8_t(key.make | 0x80);
  if (key.grey) return {0xE0, brk};
  return {brk};
}

std::string KeyNameList() {
  std::string s;
  for (const auto& k : keys) {
    if (!s.empty()) s += ' ';
    s += k.name;
  }
  return s;
}
