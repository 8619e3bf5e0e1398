// The messages the console page sends, one text frame each:
//   "d CODE"        a key went down (KeyboardEvent.code)
//   "u CODE"        a key came up
//   "t CODE [MODS]" a button: one tap of the key, with c (Ctrl), a (Alt) and
//                   s (Shift) held for it
//   "r"             the page lost the focus: every key comes up
//   "a"             a screen frame was drawn (the page is keeping up)
// Pure: the server decides what the keys do.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bios/keynames.h"

constexpr size_t WebMessageMax = 64;  // longer messages are malformed

enum class WebMessageKind : uint8_t { KeyDown, KeyUp, Tap, ReleaseAll, Ack };

struct WebMessage {
  WebMessageKind kind = WebMessageKind::Ack;
  KeyCode key;
  bool known = false;     // the code names a key of the PC keyboard
  bool modifier = false;  // the key is Shift, Ctrl or Alt
  uint8_t mods = 0;       // for a tap: ModShift | ModAlt | ModCtrl
};

// False with the reason for a message that does not follow the grammar
// above. A well-formed code of a key the PC does not have (Meta, media
// keys) parses with known false.
bool ParseWebMessage(std::string_view text, WebMessage& message, std::string& error);
// The PC key for a KeyboardEvent.code ("KeyA", "ArrowLeft", "NumpadEnter").
bool BrowserKey(std::string_view code, KeyCode& key);
