// Key script back-end: scripted key events become keyboard controller bytes
// at their machine times.
#include "platform/host/keys/keys_script.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/machine/clock.h"
#include "platform/host/files/host_files.h"
#include "platform/devices/kbc8042.h"
#include "platform/bios/keynames.h"

namespace {

constexpr uint64_t TapNanos = 50000000ull;
constexpr uint64_t MaxScriptBytes = 16u << 20;  // far more keys than any run presses

// Presses go down in the chord's order, releases come up in reverse.
std::vector<uint8_t> ChordBytes(const std::vector<KeyCode>& keys, bool press) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < keys.size(); ++i) {
    const KeyCode& key = press ? keys[i] : keys[keys.size() - 1 - i];
    std::vector<uint8_t> one = press ? MakeBytes(key) : BreakBytes(key);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<ScriptedBytes>& events, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string timeText, action, name, extra;
    if (!(words >> timeText) || timeText[0] == '#') continue;
    words >> action >> name;
    char* end = nullptr;
    double seconds = std::strtod(timeText.c_str(), &end);
    std::vector<KeyCode> chord;
    std::string badName;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (end == timeText.c_str() || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 1e6)
      return fail("bad time \"" + timeText + "\"");
    if (action != "down" && action != "up" && action != "tap")
      return fail("expected down, up or tap, found \"" + action + "\"");
    if (!LookupChord(name, chord, badName))
      return fail("unknown key \"" + badName + "\" (the key names are listed in the README)");
    if (words >> extra) return fail("unexpected \"" + extra + "\"");
    uint64_t at = uint64_t(std::llround(seconds * 1e9));
    if (action != "up") events.push_back({at, ChordBytes(chord, true)});
    if (action != "down") events.push_back({action == "tap" ? at + TapNanos : at, ChordBytes(chord, false)});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptedBytes& a, const ScriptedBytes& b) { return a.atNanos < b.atNanos; });
  return true;
}

bool LoadKeyScript(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadRegularFile(path, MaxScriptBytes, text, error)) {
    error = "key script: " + error;
    return false;
  }
  std::vector<ScriptedBytes> events;
  if (!ParseKeyScript(text, events, error)) {
    error = path + ": " + error;
    return false;
  }
  for (auto& e : events) {
    if (e.bytes.empty()) continue;
    ScheduleEvent(e.atNanos, [bytes = e.bytes] { KbcSendBytes(bytes.data(), bytes.size()); });
  }
  return true;
}
