// Fuzz target: the messages a web console page sends, one a line, parsed
// as the server does and the keys of the good ones sent through the key
// sender, with a program that ends a key pass at every tick. A message is refused or parsed whole, never read past its end;
// the sender breaks only keys it made and leaves none down after a release
// of everything.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/keys/key_sender.h"
#include "platform/host/web/web_messages.h"

namespace {

// Keys down as the set 1 bytes say (grey keys +0x80).
void Track(const KeyBytes& bytes, bool down[256]) {
  bool grey = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = bytes[i];
    if (b == 0xE1) {  // Pause: its own sequence, no break
      i += 5;
      continue;
    }
    if (b == 0xE0) {
      grey = true;
      continue;
    }
    int index = (b & 0x7F) | (grey ? 0x80 : 0);
    grey = false;
    if (b & 0x80) {
      if (!down[index]) std::abort();  // a break of a key never made
      down[index] = false;
    } else {
      down[index] = true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  KeySender sender;
  bool pcDown[256] = {}, pageDown[256] = {};
  KeyBytes bytes;
  // The program's handler is in and takes its start snapshot; every message
  // comes a tick after the one before, and a key pass ends at each.
  uint32_t tick = 100;
  sender.HandlerChanged(true, tick, bytes);
  sender.PassEnded(tick, bytes);
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view text = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    WebMessage m;
    std::string error;
    if (!ParseWebMessage(text, m, error)) {
      if (error.empty()) std::abort();
      continue;
    }
    if (text.size() > WebMessageMax) std::abort();
    ++tick;
    sender.TickMoved(tick, bytes);
    sender.PassEnded(tick, bytes);
    if (m.known && !m.key.pause) {
      TermKeyEvent e;
      e.key = m.key;
      e.modifier = m.modifier;
      int index = KeyIndex(m.key);
      if (m.kind == WebMessageKind::KeyDown) {
        e.action = pageDown[index] ? KeyAction::Repeat : KeyAction::Press;
        e.reported = true;
        pageDown[index] = true;
        sender.OnTermEvent(e, tick, bytes);
      } else if (m.kind == WebMessageKind::KeyUp && pageDown[index]) {
        e.action = KeyAction::Release;
        e.reported = true;
        pageDown[index] = false;
        sender.OnTermEvent(e, tick, bytes);
      } else if (m.kind == WebMessageKind::Tap && !m.modifier) {
        e.mods = m.mods;
        sender.OnTermEvent(e, tick, bytes);
      }
    }
    Track(bytes, pcDown);
    bytes.clear();
  }
  sender.ReleaseAll(bytes);
  Track(bytes, pcDown);
  for (bool d : pcDown)
    if (d) std::abort();
  return 0;
}
