// MIDI input reads outside bytes twice over: a device's byte stream and a
// user's map file. Any bytes must parse into well-formed messages, and any
// map text must parse or be refused with a line number, never crash, and
// no rule names a channel outside 1..16.
// The first byte chooses how the rest is used: as raw map text, or as words
// picked from the map's vocabulary (which reaches the deeper paths sooner);
// either way the rest is also fed to the byte parser in uneven pieces and
// every message is looked up in the map.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/keys/midi_map.h"
#include "platform/host/keys/midi_parser.h"

namespace {

const char* const words[] = {"pc", "cc", "note", "tap", "0", "1", "64", "127", "128", ">=64", "<=3", ">127",
                             "<0", "=0", ">", "ch", "16", "17", "Space", "Enter", "F1", "F12", "Pause", "Alt+", "Ctrl+", "+", "#", "\n", " ", "x"};

std::string WordText(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += words[data[i] % (sizeof words / sizeof words[0])];
    if (data[i] & 0x80) text += ' ';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  size_t restSize = size - 1;
  std::string text = data[0] & 1 ? WordText(rest, restSize) : std::string(reinterpret_cast<const char*>(rest), restSize);
  MidiMap map;
  std::string error;
  if (!ParseMidiMap(text, map, error)) {
    if (error.rfind("line ", 0) != 0 || !map.rules.empty()) __builtin_trap();
    map = DefaultMidiMap();
  }
  MidiParser parser;
  std::vector<MidiMessage> messages;
  std::vector<MidiTap> keys;
  for (size_t i = 0; i < restSize;) {
    size_t piece = 1 + (rest[i] % 7);
    if (piece > restSize - i) piece = restSize - i;
    parser.Feed(rest + i, piece, messages);
    i += piece;
  }
  for (const auto& m : messages) {
    if (m.status < 0x80 || m.status >= 0xF0 || m.data1 > 127 || m.data2 > 127) __builtin_trap();
    MidiMapKeys(map, m, keys);
  }
  for (const auto& k : keys)
    if (k.key.make == 0 || k.key.pause) __builtin_trap();
  for (const auto& r : map.rules)
    if (r.channel > 16 || r.low > r.high) __builtin_trap();
  return 0;
}
