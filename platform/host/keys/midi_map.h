// The MIDI map: which MIDI messages press which keys. One rule a line,
//   [ch N] pc NUMBER tap KEY            program change NUMBER (0..127)
//   [ch N] cc NUMBER [TEST] tap KEY     control change NUMBER, value passing TEST
//   [ch N] note NUMBER [TEST] tap KEY   note on NUMBER, velocity passing TEST
// TEST is >=V, <=V, >V, <V or =V (0..127); without one every value counts
// (a note on of velocity 0 is a note off and never counts). With "ch N"
// only messages on channel N (1..16) count, without it those on any
// channel. Blank lines and lines starting with "#" are skipped; a "#"
// after a rule starts a comment.
// KEY is a key name of key scripts or a chord of one key with Shift, Ctrl
// or Alt before it (Alt+M, Ctrl+Alt+Del). Pure: text in, rules out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/keys/midi_parser.h"
#include "platform/bios/keynames.h"

enum class MidiRuleKind : uint8_t { Program, Control, Note };

struct MidiRule {
  MidiRuleKind kind = MidiRuleKind::Program;
  uint8_t number = 0;
  uint8_t low = 0;     // the values (CC value, note velocity) that count: low..high
  uint8_t high = 127;
  KeyCode key;
  uint8_t mods = 0;    // Shift, Alt and Ctrl held with the key (bits of key_parser.h)
  uint8_t channel = 0; // 1..16, 0 for any
};

// One key a message taps, with its modifiers.
struct MidiTap {
  KeyCode key;
  uint8_t mods = 0;
};

struct MidiMap {
  std::vector<MidiRule> rules;
};

// The map without a map file: program change 0 to 11 taps F1 to F12.
std::string DefaultMidiMapText();
MidiMap DefaultMidiMap();
// Parses a map file's text; on an error returns false with a message naming the line.
bool ParseMidiMap(const std::string& text, MidiMap& map, std::string& error);
// The keys a message taps, in the order of their rules.
void MidiMapKeys(const MidiMap& map, const MidiMessage& message, std::vector<MidiTap>& taps);
