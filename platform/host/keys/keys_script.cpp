// Key script back-end: scripted key events go to the machine's key sender
// at their machine times, one scheduled event at a time.
#include "platform/host/keys/keys_script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/host/files/host_files.h"
#include "platform/host/keys/key_input.h"
#include "platform/host/keys/script_words.h"
#include "platform/machine/clock.h"

namespace {

// Script text becomes a time-ordered list of events, which then plays itself on the machine clock.
// LoadKeyScript reads the file and ParseKeyScript fills the list line by line, so a bad line fails
// the load before anything is scheduled. After that PlayNext and Play take turns: one schedules
// the next event, the other hands it to the key input and calls back, relying on the order that
// parsing left.
constexpr uint64_t MaxScriptBytes = 16u << 20;  // far more keys than any run presses

bool ParseAction(const std::string& word, ScriptAction& action) {
  if (word == "down") action = ScriptAction::Down;
  else if (word == "up") action = ScriptAction::Up;
  else if (word == "tap") action = ScriptAction::Tap;
  else return false;
  return true;
}

// One line's words into an event; false with the reason.
bool ParseEvent(const std::vector<std::string_view>& words, ScriptEvent& event, std::string& why) {
  std::string timeText(words[0]);
  char* end = nullptr;
  double seconds = std::strtod(timeText.c_str(), &end);
  // strtod also accepts "inf" and "nan", and stops quietly at trailing text, as in "1.5s"; all are
  // refused here. The upper bound keeps the nanoseconds at 1e15 or less, well inside 64 bits.
  if (end == timeText.c_str() || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 1e6) {
    why = "bad time " + QuotedWord(words[0]);
    return false;
  }
  std::string action = words.size() > 1 ? std::string(words[1]) : "";
  if (!ParseAction(action, event.action)) {
    why = "expected down, up or tap, found " + QuotedWord(action);
    return false;
  }
  std::vector<KeyCode> chord;
  std::string bad;
  if (!LookupChord(words.size() > 2 ? std::string(words[2]) : "", chord, bad)) {
    why = "unknown key " + QuotedWord(bad) + " (the key names are listed in the README)";
    return false;
  }
  // Must come before the copy below: event.keys has room for MaxChordKeys and no more.
  if (chord.size() > MaxChordKeys) {
    why = "a chord of more than " + std::to_string(MaxChordKeys) + " keys";
    return false;
  }
  if (words.size() > 3) {
    why = "unexpected " + QuotedWord(words[3]);
    return false;
  }
  // Rounded, not cut off, since a decimal fraction may sit just below its value in binary; "0.25"
  // gives 250000000.
  event.atNanos = uint64_t(std::llround(seconds * 1e9));
  event.count = uint8_t(chord.size());
  std::copy(chord.begin(), chord.end(), event.keys);
  return true;
}

// The events of a loaded script, played in order: each schedules the next.
struct ScriptPlayer {
  std::vector<ScriptEvent> events;
  size_t next = 0;
};

void PlayNext(std::shared_ptr<ScriptPlayer> player);

void Play(const std::shared_ptr<ScriptPlayer>& player) {
  const ScriptEvent& e = player->events[player->next++];
  KeyChord chord(e.keys, e.keys + e.count);
  if (e.action == ScriptAction::Tap) KeyInputTap(chord);
  else if (e.action == ScriptAction::Down) KeyInputDown(chord);
  else KeyInputUp(chord);
  PlayNext(player);
}

// The scheduled lambda holds a share of the player, which keeps the events alive between steps;
// past the last event nothing new is scheduled and the chain ends.
void PlayNext(std::shared_ptr<ScriptPlayer> player) {
  if (player->next >= player->events.size()) return;
  uint64_t at = player->events[player->next].atNanos;
  ScheduleEvent(at, [player] { Play(player); });
}

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<ScriptEvent>& events, std::string& error) {
  // One more than the newlines, for a last line without one.
  events.reserve(events.size() + size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  bool parsed = ForEachWordLine(
      text,
      [&](const std::vector<std::string_view>& words, std::string& why) {
        ScriptEvent event;
        if (!ParseEvent(words, event, why)) return false;
        events.push_back(event);
        return true;
      },
      error);
  if (!parsed) return false;
  auto earlier = [](const ScriptEvent& a, const ScriptEvent& b) { return a.atNanos < b.atNanos; };
  // Stable, so that a "down" and an "up" at the same time keep their order in the script.
  if (!std::is_sorted(events.begin(), events.end(), earlier)) std::stable_sort(events.begin(), events.end(), earlier);
  return true;
}

bool LoadKeyScript(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadRegularFile(path, MaxScriptBytes, text, error)) {
    error = "key script: " + error;
    return false;
  }
  auto player = std::make_shared<ScriptPlayer>();
  if (!ParseKeyScript(text, player->events, error)) {
    error = path + ": " + error;
    return false;
  }
  text = std::string();
  PlayNext(player);
  return true;
}
