// Page messages and the browser's key codes as PC keys.
#include "platform/host/web/web_messages.h"

#include "platform/host/keys/key_parser.h"

namespace {

// Turns the text frames of the page into WebMessage values and browser key codes into PC keys.
// ParseWebMessage checks the length, the leading letter and the shape of the rest, has the
// modifier letters of a tap read into bits, and then looks the key code up in the table through
// BrowserKey. A code that is well formed but not in the table is no error: the message is accepted
// with known false. Nothing is kept between calls.
struct BrowserCode {
  const char* code;
  KeyCode key;
};

// KeyboardEvent.code to set 1 make codes (grey keys with E0).
constexpr BrowserCode browserCodes[] = {
    {"Escape", {0x01}}, {"Digit1", {0x02}}, {"Digit2", {0x03}}, {"Digit3", {0x04}}, {"Digit4", {0x05}},
    {"Digit5", {0x06}}, {"Digit6", {0x07}}, {"Digit7", {0x08}}, {"Digit8", {0x09}}, {"Digit9", {0x0A}},
    {"Digit0", {0x0B}}, {"Minus", {0x0C}}, {"Equal", {0x0D}}, {"Backspace", {0x0E}}, {"Tab", {0x0F}},
    {"KeyQ", {0x10}}, {"KeyW", {0x11}}, {"KeyE", {0x12}}, {"KeyR", {0x13}}, {"KeyT", {0x14}},
    {"KeyY", {0x15}}, {"KeyU", {0x16}}, {"KeyI", {0x17}}, {"KeyO", {0x18}}, {"KeyP", {0x19}},
    {"BracketLeft", {0x1A}}, {"BracketRight", {0x1B}}, {"Enter", {0x1C}}, {"ControlLeft", {0x1D}},
    {"KeyA", {0x1E}}, {"KeyS", {0x1F}}, {"KeyD", {0x20}}, {"KeyF", {0x21}}, {"KeyG", {0x22}},
    {"KeyH", {0x23}}, {"KeyJ", {0x24}}, {"KeyK", {0x25}}, {"KeyL", {0x26}}, {"Semicolon", {0x27}},
    {"Quote", {0x28}}, {"Backquote", {0x29}}, {"ShiftLeft", {0x2A}}, {"Backslash", {0x2B}},
    {"KeyZ", {0x2C}}, {"KeyX", {0x2D}}, {"KeyC", {0x2E}}, {"KeyV", {0x2F}}, {"KeyB", {0x30}},
    {"KeyN", {0x31}}, {"KeyM", {0x32}}, {"Comma", {0x33}}, {"Period", {0x34}}, {"Slash", {0x35}},
    {"ShiftRight", {0x36}}, {"NumpadMultiply", {0x37}}, {"AltLeft", {0x38}}, {"Space", {0x39}},
    {"CapsLock", {0x3A}}, {"F1", {0x3B}}, {"F2", {0x3C}}, {"F3", {0x3D}}, {"F4", {0x3E}},
    {"F5", {0x3F}}, {"F6", {0x40}}, {"F7", {0x41}}, {"F8", {0x42}}, {"F9", {0x43}}, {"F10", {0x44}},
    {"NumLock", {0x45}}, {"ScrollLock", {0x46}}, {"Numpad7", {0x47}}, {"Numpad8", {0x48}},
    {"Numpad9", {0x49}}, {"NumpadSubtract", {0x4A}}, {"Numpad4", {0x4B}}, {"Numpad5", {0x4C}},
    {"Numpad6", {0x4D}}, {"NumpadAdd", {0x4E}}, {"Numpad1", {0x4F}}, {"Numpad2", {0x50}},
    {"Numpad3", {0x51}}, {"Numpad0", {0x52}}, {"NumpadDecimal", {0x53}}, {"IntlBackslash", {0x56}},
    {"F11", {0x57}}, {"F12", {0x58}}, {"NumpadEnter", {0x1C, true}}, {"ControlRight", {0x1D, true}},
    {"NumpadDivide", {0x35, true}}, {"AltRight", {0x38, true}}, {"Home", {0x47, true}},
    {"ArrowUp", {0x48, true}}, {"PageUp", {0x49, true}}, {"ArrowLeft", {0x4B, true}},
    {"ArrowRight", {0x4D, true}}, {"End", {0x4F, true}}, {"ArrowDown", {0x50, true}},
    {"PageDown", {0x51, true}}, {"Insert", {0x52, true}}, {"Delete", {0x53, true}},
    {"Pause", {0x45, false, true}},
};

constexpr size_t CodeMax = 32;

bool IsCodeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Ctrl (0x1D) and Alt (0x38) count on both sides, the right-hand ones being grey. Shift counts
// only without the grey flag, since both Shift keys have make codes of their own, 0x2A and 0x36.
bool IsModifierKey(const KeyCode& key) {
  return !key.pause && (key.make == 0x1D || key.make == 0x38 || (!key.grey && (key.make == 0x2A || key.make == 0x36)));
}

// Order is free but a letter may stand only once: "cs" gives ModCtrl | ModShift, "cc" fails at its
// second letter. Empty text is valid and gives 0. After a failure mods may hold the letters read
// so far.
bool ParseMods(std::string_view text, uint8_t& mods, std::string& error) {
  mods = 0;
  for (char c : text) {
    uint8_t bit = c == 'c' ? ModCtrl : c == 'a' ? ModAlt : c == 's' ? ModShift : 0;
    if (bit == 0 || (mods & bit)) {
      error = "bad modifiers of a tap";
      return false;
    }
    mods |= bit;
  }
  return true;
}

}  // namespace

bool BrowserKey(std::string_view code, KeyCode& key) {
  // The whole code must match, upper and lower case included; without a match key keeps its value.
  for (const auto& b : browserCodes) {
    if (code == b.code) {
      key = b.key;
      return true;
    }
  }
  return false;
}

bool ParseWebMessage(std::string_view text, WebMessage& m, std::string& error) {
  // Clears what an earlier message left in m. On failure m may be partly filled, so callers must
  // go by the return value.
  m = WebMessage{};
  if (text.size() > WebMessageMax) {
    error = "message too long";
    return false;
  }
  if (text == "r" || text == "a") {
    m.kind = text == "r" ? WebMessageKind::ReleaseAll : WebMessageKind::Ack;
    return true;
  }
  // Three characters are the least that hold a letter, a space and a code; the size test comes
  // first so that text[1] exists.
  if (text.size() < 3 || text[1] != ' ' || (text[0] != 'd' && text[0] != 'u' && text[0] != 't')) {
    error = "unknown message";
    return false;
  }
  m.kind = text[0] == 'd' ? WebMessageKind::KeyDown : text[0] == 'u' ? WebMessageKind::KeyUp : WebMessageKind::Tap;
  std::string_view rest = text.substr(2), code = rest, mods;
  // "t KeyC c" splits into KeyC and c. A space with nothing after it is refused, as is any second
  // part for "d" or "u". A further space would end up in mods, where ParseMods rejects it.
  if (size_t space = rest.find(' '); space != std::string_view::npos) {
    code = rest.substr(0, space);
    mods = rest.substr(space + 1);
    if (m.kind != WebMessageKind::Tap || mods.empty()) {
      error = "unexpected text after the key code";
      return false;
    }
  }
  // The code can be empty here when the message has two spaces after its letter, as in "t  c".
  if (code.empty() || code.size() > CodeMax) {
    error = "bad key code";
    return false;
  }
  for (char c : code) {
    if (!IsCodeChar(c)) {
      error = "bad key code";
      return false;
    }
  }
  // Without a second part mods is empty, so key down and key up pass here too.
  if (!ParseMods(mods, m.mods, error)) return false;
  m.known = BrowserKey(code, m.key);
  // An unknown code leaves m.key at its default, so known is tested before the key is looked at.
  m.modifier = m.known && IsModifierKey(m.key);
  return true;
}
