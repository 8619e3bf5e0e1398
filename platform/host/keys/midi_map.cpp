// MIDI map reader and lookup.
#include "platform/host/keys/midi_map.h"

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/script_words.h"

namespace {

// Turns map text into rules and matches messages against them. ParseMidiMap passes each line's
// words to ParseRule, which walks them left to right with one index: optional channel, kind,
// number, optional value test, then tap and its chord. MidiMapKeys later runs a message past the
// finished rules in order. No state is kept outside the caller's map, and a refused line leaves
// that map empty.
bool ParseByte(const std::string& text, uint8_t& value) {
  // Three digits at most keep v at 999 or less, so it cannot overflow before the range check;
  // "007" still reads as 7. On failure value is left untouched.
  if (text.empty() || text.size() > 3) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 127) return false;
  value = uint8_t(v);
  return true;
}

// ">=64", "<10", "=0" ...: the values low..high that pass.
bool ParseTest(const std::string& text, uint8_t& low, uint8_t& high) {
  // The two-character operators come first because the first matching prefix wins: with ">" ahead,
  // ">=64" would leave "=64" for ParseByte to refuse.
  static const char* const ops[] = {">=", "<=", ">", "<", "="};
  for (const char* op : ops) {
    std::string o = op;
    if (text.compare(0, o.size(), o) != 0) continue;
    uint8_t v;
    if (!ParseByte(text.substr(o.size()), v)) return false;
    // An inequality moves one bound and keeps the caller's other one: starting from 0..127, ">64"
    // gives 65..127 and "<10" gives 0..9.
    if (o == ">=") low = v;
    else if (o == "<=") high = v;
    else if (o == "=") low = high = v;
    else if (o == ">" && v < 127) low = uint8_t(v + 1);
    else if (o == "<" && v > 0) high = uint8_t(v - 1);
    else return false;  // >127 or <0: nothing could pass
    return true;
  }
  return false;
}

// Shift, Ctrl and Alt as the bits of a key event's modifiers, 0 for other keys.
uint8_t ModifierBit(const KeyCode& key) {
  if (key.make == 0x1D) return ModCtrl;
  if (key.make == 0x38) return ModAlt;
  if (key.make == 0x2A || key.make == 0x36) return ModShift;
  return 0;
}

// A key name or a chord such as Alt+M: its one key besides the modifiers,
// and the modifiers held with it. A chord of modifiers alone taps the last.
bool ParseTapKey(const std::string& name, MidiRule& rule, std::string& why) {
  std::vector<KeyCode> keys;
  std::string bad;
  if (!LookupChord(name, keys, bad)) {
    why = "unknown key " + QuotedWord(bad) + " (the key names are listed in the README)";
    return false;
  }
  for (const auto& k : keys) {
    if (!k.pause) continue;
    why = "Pause cannot be tapped: it would hold the program until the next key";
    return false;
  }
  int plain = 0;
  // Counted before the loop below, because the last modifier is held when there is a plain key but
  // is itself the tapped key when there is none.
  for (const auto& k : keys) plain += ModifierBit(k) == 0;
  rule.mods = 0;
  rule.key = keys.back();
  // Ctrl, Alt, Del gives key Del with both modifiers in mods. Ctrl, Shift has no plain key, so
  // Ctrl goes into mods and Shift stays the key, out of mods.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (ModifierBit(keys[i]) == 0) rule.key = keys[i];
    else if (plain > 0 || i + 1 < keys.size()) rule.mods |= ModifierBit(keys[i]);
  }
  if (plain > 1 || (plain == 1 && ModifierBit(keys.back()) != 0)) {
    why = QuotedWord(name) + ": a tap is one key, with Shift, Ctrl or Alt before it";
    return false;
  }
  return true;
}

bool ParseKind(std::string_view word, MidiRuleKind& kind) {
  if (word == "pc") kind = MidiRuleKind::Program;
  else if (word == "cc") kind = MidiRuleKind::Control;
  else if (word == "note") kind = MidiRuleKind::Note;
  else return false;
  return true;
}

// "ch N" before the message: channel 1..16.
bool ParseChannel(const std::vector<std::string_view>& words, size_t& at, MidiRule& rule, std::string& why) {
  // Reading words[at] needs a non-empty line, which ForEachWordLine ensures. Without "ch" the
  // index stays put and rule.channel keeps 0, any channel.
  if (words[at] != "ch") return true;
  std::string text = at + 1 < words.size() ? std::string(words[at + 1]) : "";
  uint8_t channel = 0;
  if (!ParseByte(text, channel) || channel < 1 || channel > 16) {
    why = "expected a channel from 1 to 16 after ch, found " + QuotedWord(text);
    return false;
  }
  rule.channel = channel;
  at += 2;
  return true;
}

// One rule line's words; false with the reason.
bool ParseRule(const std::vector<std::string_view>& words, MidiRule& rule, std::string& why) {
  size_t at = 0;
  if (!ParseChannel(words, at, rule, why)) return false;
  // Past the end a word reads as empty, so a line that stops early fails the next check with a
  // reason instead of indexing out of range.
  auto word = [&](size_t i) { return i < words.size() ? std::string(words[i]) : std::string(); };
  std::string first = word(at);
  if (!ParseKind(first, rule.kind)) {
    why = "expected pc, cc or note, found " + QuotedWord(first);
    return false;
  }
  std::string number = word(at + 1);
  if (!ParseByte(number, rule.number)) {
    why = "expected a number from 0 to 127 after " + first + ", found " + QuotedWord(number);
    return false;
  }
  // Set before the test is read, so a note without a test starts at velocity 1 and "<10" means
  // 1..9.
  if (rule.kind == MidiRuleKind::Note) rule.low = 1;
  at += 2;
  std::string test = word(at);
  if (!test.empty() && (test[0] == '<' || test[0] == '>' || test[0] == '=')) {
    if (rule.kind == MidiRuleKind::Program) {
      why = "a program change has no value to test";
      return false;
    }
    uint8_t low = rule.low, high = 127;
    // The second check refuses an empty range: "<=0" on a note would give 1..0. Operator and value
    // must be one word, since "> 64" arrives here as a bare ">".
    if (!ParseTest(test, low, high) || low > high) {
      why = "bad value test " + QuotedWord(test) + " (>=V, <=V, >V, <V or =V, V from 0 to 127)";
      return false;
    }
    rule.low = low;
    rule.high = high;
    ++at;
  }
  if (word(at) != "tap") {
    why = "expected tap, found " + QuotedWord(word(at));
    return false;
  }
  if (!ParseTapKey(word(at + 1), rule, why)) return false;
  if (at + 2 < words.size()) {
    why = "unexpected " + QuotedWord(words[at + 2]);
    return false;
  }
  return true;
}

bool Matches(const MidiRule& rule, const MidiMessage& m) {
  // The order must follow the enumerators of MidiRuleKind, whose value is the index.
  static constexpr uint8_t kinds[] = {0xC0, 0xB0, 0x90};  // by MidiRuleKind
  if ((m.status & 0xF0) != kinds[int(rule.kind)] || m.data1 != rule.number) return false;
  // Rules count channels from 1, the status byte from 0: a note rule for channel 10 matches status
  // 0x99.
  if (rule.channel != 0 && (m.status & 0x0F) != rule.channel - 1) return false;
  return rule.kind == MidiRuleKind::Program || (m.data2 >= rule.low && m.data2 <= rule.high);
}

}  // namespace

std::string DefaultMidiMapText() {
  std::string text;
  for (int p = 0; p < 12; ++p) text += "pc " + std::to_string(p) + " tap F" + std::to_string(p + 1) + "\n";
  return text;
}

MidiMap DefaultMidiMap() {
  MidiMap map;
  std::string error;
  ParseMidiMap(DefaultMidiMapText(), map, error);
  return map;
}

bool ParseMidiMap(const std::string& text, MidiMap& map, std::string& error) {
  map.rules.clear();
  bool parsed = ForEachWordLine(
      text,
      [&](const std::vector<std::string_view>& words, std::string& why) {
        MidiRule rule;
        if (!ParseRule(words, rule, why)) return false;
        map.rules.push_back(rule);
        return true;
      },
      error);
  if (!parsed) map.rules.clear();
  return parsed;
}

void MidiMapKeys(const MidiMap& map, const MidiMessage& message, std::vector<MidiTap>& taps) {
  // Taps are appended without clearing the vector, and the walk does not stop at a match, so two
  // rules for one message give two taps.
  for (const auto& rule : map.rules)
    if (Matches(rule, message)) taps.push_back(MidiTap{rule.key, rule.mods});
}
