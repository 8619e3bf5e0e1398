// Key script back-end: scripted key events become keyboard controller bytes
// at their machine times.
#include "platform/host/keys_script.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/clock.h"
#include "platform/host/host_files.h"
#include "platform/kbc8042.h"
#include "platform/keynames.h"

namespace {

// Reads a key script into timed byte events and schedules them on the machine's clock.
// LoadKeyScript parses the whole text before it schedules anything, so a bad line means that no
// key of the script is pressed.
constexpr uint64_t TapNanos = 50000000ull;
constexpr uint64_t MaxScriptBytes = 16u << 20;  // far more keys than any run presses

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
    KeyCode key;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    // The end checks refuse an empty number and trailing text such as "1.5s"; isfinite is needed
    // because strtod accepts "inf" and "nan". The upper limit keeps the nanoseconds at 1e15, well
    // within 64 bits.
    if (end == timeText.c_str() || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 1e6)
      return fail("bad time \"" + timeText + "\"");
    if (action != "down" && action != "up" && action != "tap")
      return fail("expected down, up or tap, found \"" + action + "\"");
    if (!LookupKeyName(name, key)) return fail("unknown key \"" + name + "\"");
    if (words >> extra) return fail("unexpected \"" + extra + "\"");
    uint64_t at = uint64_t(std::llround(seconds * 1e9));
    // A tap passes both tests: at 1.5 s it presses at 1500000000 and releases at 1550000000.
    if (action != "up") events.push_back({at, MakeBytes(key)});
    if (action != "down") events.push_back({action == "tap" ? at + TapNanos : at, BreakBytes(key)});
  }
  // A tap's release can fall after the next line's press, so file order is not time order. The
  // stable sort keeps events of equal time in line order.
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
    // The lambda owns a copy of the bytes, because events is gone when this function returns.
    ScheduleEvent(e.atNanos, [bytes = e.bytes] { KbcSendBytes(bytes.data(), bytes.size()); });
  }
  return true;
}
