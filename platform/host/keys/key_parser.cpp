// Terminal input parser: plain bytes, ESC-prefixed Alt keys, CSI and SS3
// sequences of xterm and the VT family, the Linux console's function keys
// and the kitty keyboard protocol's CSI u events.
#include "platform/host/keys/key_parser.h"

namespace {

constexpr uint8_t Esc = 0x1B;
// The limit counts only while the final byte is still missing. Once more than 64 parameter bytes
// have piled up, DecodeCsi throws them away, so a stream that never ends its sequence cannot make
// the buffer grow for good.
constexpr size_t MaxSequence = 64;  // longer "sequences" are noise and dropped

// Grey keys share a make code with a keypad or left-hand key; the flag makes KeySender put 0xE0
// before the code.
constexpr KeyCode Grey(uint8_t make) { return KeyCode{make, true, false}; }
constexpr KeyCode Plain(uint8_t make) { return KeyCode{make, false, false}; }

// US layout: each row's characters without and with Shift, from its first make code.
struct KeyRow {
  // The make code of column 0; column i is first + i, so both strings must have the same length
  // and follow the keyboard without gaps. 'e' is column 2 of the row at 0x10, which gives 0x12.
  uint8_t first;
  const char* plain;
  const char* shifted;
};
constexpr KeyRow rows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// Keys of the kitty protocol's private-use code points (57358 on).
struct KittyKey {
  uint32_t code;
  KeyCode key;
};
// Several codes may share a key: the protocol tells a keypad digit from the same key's cursor
// function (57399 and 57425 both give 0x52), while a PC keyboard sends one make code for both.
constexpr KittyKey kittyKeys[] = {
    {57358, Plain(0x3A)}, {57359, Plain(0x46)}, {57360, Plain(0x45)}, {57362, KeyCode{0x45, false, true}},
    {57399, Plain(0x52)}, {57400, Plain(0x4F)}, {57401, Plain(0x50)}, {57402, Plain(0x51)},
    {57403, Plain(0x4B)}, {57404, Plain(0x4C)}, {57405, Plain(0x4D)}, {57406, Plain(0x47)},
    {57407, Plain(0x48)}, {57408, Plain(0x49)}, {57409, Plain(0x53)}, {57410, Grey(0x35)},
    {57411, Plain(0x37)}, {57412, Plain(0x4A)}, {57413, Plain(0x4E)}, {57414, Grey(0x1C)},
    {57417, Plain(0x4B)}, {57418, Plain(0x4D)}, {57419, Plain(0x48)}, {57420, Plain(0x50)},
    {57421, Plain(0x49)}, {57422, Plain(0x51)}, {57423, Plain(0x47)}, {57424, Plain(0x4F)},
    {57425, Plain(0x52)}, {57426, Plain(0x53)}, {57427, Plain(0x4C)}, {57441, Plain(0x2A)},
    {57442, Plain(0x1D)}, {57443, Plain(0x38)}, {57447, Plain(0x36)}, {57448, Grey(0x1D)},
    {57449, Grey(0x38)},
};

// CSI number ~ keys (VT220 editing keys and function keys).
bool TildeKey(uint32_t number, KeyCode& key) {
  // Indexed by the sequence's number; 0 marks a number that has no key. CSI 15 ~ gives 0x3F, while
  // 16 and 22 are gaps in the numbering.
  static constexpr uint8_t function[25] = {0,    0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0,    0x40,
                                           0x41, 0x42, 0x43, 0x44, 0,    0x57, 0x58};
  switch (number) {
    case 1: case 7: key = Grey(0x47); return true;
    case 2: key = Grey(0x52); return true;
    case 3: key = Grey(0x53); return true;
    case 4: case 8: key = Grey(0x4F); return true;
    case 5: key = Grey(0x49); return true;
    case 6: key = Grey(0x51); return true;
    default: break;
  }
  // The number comes straight from the terminal and can have seven digits, so the bound must be
  // tested before the table is read.
  if (number < 25 && function[number]) {
    key = Plain(function[number]);
    return true;
  }
  return false;
}

// Final letters of CSI and SS3 cursor and function keys.
bool LetterKey(uint8_t final, KeyCode& key) {
  switch (final) {
    case 'A': key = Grey(0x48); return true;
    case 'B': key = Grey(0x50); return true;
    case 'C': key = Grey(0x4D); return true;
    case 'D': key = Grey(0x4B); return true;
    case 'H': key = Grey(0x47); return true;
    case 'F': key = Grey(0x4F); return true;
    case 'E': key = Plain(0x4C); return true;  // keypad 5 without NumLock
    case 'P': case 'Q': case 'R': case 'S': key = Plain(uint8_t(0x3B + final - 'P')); return true;
    default: return false;
  }
}

// SS3 keypad keys of the application keypad mode.
bool KeypadKey(uint8_t final, KeyCode& key) {
  static constexpr uint8_t pad[16] = {0x37, 0x4E, 0x53, 0x4A, 0x53, 0x35, 0x52, 0x4F,
                                      0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (final == 'M') {
    key = Grey(0x1C);
    return true;
  }
  // Keeps the index inside the 16 entries, 'j' to 'y'. Of these only 'o', the keypad's slash, is a
  // grey key.
  if (final < 'j' || final > 'y') return false;
  key = KeyCode{pad[final - 'j'], final == 'o', false};
  return true;
}

// A byte below 0x80 as a key: control characters are Ctrl with a key.
bool ByteKey(uint8_t b, KeyCode& key, uint8_t& mods) {
  switch (b) {
    case 0x0D: case 0x0A: key = Plain(0x1C); return true;
    case 0x09: key = Plain(0x0F); return true;
    case 0x7F: case 0x08: key = Plain(0x0E); return true;
    case 0x00: key = Plain(0x39); mods |= ModCtrl; return true;
    case 0x1C: key = Plain(0x2B); mods |= ModCtrl; return true;
    case 0x1D: key = Plain(0x1B); mods |= ModCtrl; return true;
    case 0x1E: key = Plain(0x07); mods |= ModCtrl; return true;
    case 0x1F: key = Plain(0x0C); mods |= ModCtrl; return true;
    case Esc: key = Plain(0x01); return true;
    default: break;
  }
  if (b < 0x20) {
    mods |= ModCtrl;
    // Byte 0x03 becomes 'a' + 2 = 'c', so Ctrl+C. The lower-case letter matters: an upper-case one
    // would add Shift.
    return CharacterKey(uint32_t('a' + b - 1), key, mods);
  }
  return CharacterKey(b, key, mods);
}

// Ctrl and Alt count with or without the grey flag, as the right-hand keys differ from the left
// only by it. The two Shift keys have separate make codes and count only when not grey.
bool IsModifierKey(const KeyCode& k) {
  if (k.pause) return false;
  if (k.make == 0x1D || k.make == 0x38) return true;
  return !k.grey && (k.make == 0x2A || k.make == 0x36);
}

void Emit(std::vector<TermKeyEvent>& out, const KeyCode& key, uint8_t mods, KeyAction action, bool reported) {
  TermKeyEvent e;
  e.key = key;
  e.mods = uint8_t(mods & (ModShift | ModAlt | ModCtrl));
  e.action = action;
  // KeySender::OnTermEvent turns an unreported event into a tap that it ends itself, and keeps a
  // reported one down until its release arrives.
  e.reported = reported;
  e.modifier = IsModifierKey(key);
  out.push_back(e);
}

// Parameters of a CSI sequence: fields split by ';', sub-fields by ':'.
struct CsiParams {
  uint8_t marker = 0;  // '?', '>', '<', '=' or 0
  uint32_t field[4][3] = {};
  bool given[4][3] = {};
  int count = 0;
};

// "1;5:3" gives field[1][0] = 5 and field[1][1] = 3. A field left empty stays 0 with given false,
// so callers can tell it from a 0 that was sent.
void ParseParams(const std::string& text, CsiParams& p) {
  size_t i = 0;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') p.marker = uint8_t(text[i++]);
  int f = 0, s = 0;
  p.count = 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == ';') {
      // Fields after the fourth are ignored; going on would write past the arrays.
      if (++f >= 4) return;
      s = 0;
      p.count = f + 1;
    } else if (c == ':') {
      if (++s >= 3) s = 2;
    } else if (c >= '0' && c <= '9') {
      uint32_t& v = p.field[f][s];
      // Digits stop counting once the value reaches 1000000, so it stays below ten million and
      // cannot overflow.
      if (v < 1000000) v = v * 10 + uint32_t(c - '0');
      p.given[f][s] = true;
    }
  }
}

// The parameter is one more than a bit mask: 5 means 4, Ctrl; 6 means 5, Shift and Ctrl. A missing
// or zero value returns early, since subtracting from 0 would wrap and set every bit. Higher bits
// are ignored.
uint8_t ModifierParam(const CsiParams& p) {
  if (!p.given[1][0] || p.field[1][0] == 0) return 0;
  uint32_t bits = p.field[1][0] - 1;
  uint8_t mods = 0;
  if (bits & 1) mods |= ModShift;
  if (bits & 2) mods |= ModAlt;
  if (bits & 4) mods |= ModCtrl;
  return mods;
}

// The event type is the sub-field after the modifiers: "97;1:3u" is the release of 'a'. Sequences
// without it count as presses.
KeyAction EventType(const CsiParams& p) {
  if (!p.given[1][1]) return KeyAction::Press;
  if (p.field[1][1] == 2) return KeyAction::Repeat;
  if (p.field[1][1] == 3) return KeyAction::Release;
  return KeyAction::Press;
}

// A kitty (or fixterms) key code of CSI code u as a key.
bool CodeKey(uint32_t code, KeyCode& key, uint8_t& mods) {
  switch (code) {
    case 9: key = Plain(0x0F); return true;
    case 13: key = Plain(0x1C); return true;
    case 27: key = Plain(0x01); return true;
    case 127: case 8: key = Plain(0x0E); return true;
    default: break;
  }
  if (code >= 0x20 && code < 0x7F) return CharacterKey(code, key, mods);
  for (const auto& k : kittyKeys)
    if (k.code == code) {
      key = k.key;
      return true;
    }
  return false;
}

}  // namespace

// Finds the column that holds the character in either string. '!' is column 0 of the first row, so
// it gives key 0x02 and adds Shift. When nothing matches, key and mods stay as they were.
bool CharacterKey(uint32_t ch, KeyCode& key, uint8_t& mods) {
  if (ch == ' ') {
    key = Plain(0x39);
    return true;
  }
  for (const auto& row : rows) {
    for (int i = 0; row.plain[i]; ++i) {
      if (uint32_t(uint8_t(row.plain[i])) == ch || uint32_t(uint8_t(row.shifted[i])) == ch) {
        key = Plain(uint8_t(row.first + i));
        if (uint32_t(uint8_t(row.shifted[i])) == ch) mods |= ModShift;
        return true;
      }
    }
  }
  return false;
}

// Bytes may arrive cut anywhere, so they are queued first, and Drain takes off only whole keys; a
// started sequence stays in buffer_ for the next Feed or for Flush.
void KeyParser::Feed(const uint8_t* data, size_t size, std::vector<TermKeyEvent>& out) {
  buffer_.append(reinterpret_cast<const char*>(data), size);
  Drain(out, false);
}

void KeyParser::Flush(std::vector<TermKeyEvent>& out) { Drain(out, true); }

// Decodes from the front until the buffer is empty or DecodeOne needs more input. With force set
// no decoder path ends in NeedMore, so Flush leaves nothing pending.
void KeyParser::Drain(std::vector<TermKeyEvent>& out, bool force) {
  size_t done = 0;
  while (done < buffer_.size()) {
    // in_ points into buffer_, so buffer_ must not change before the view is cleared below.
    in_ = std::string_view(buffer_).substr(done);
    size_t used = 0;
    if (DecodeOne(used, out, force) == Result::NeedMore) break;
    // At least one byte goes each round, so the loop always ends.
    done += used ? used : 1;
  }
  in_ = {};
  buffer_.erase(0, done);
}

KeyParser::Result KeyParser::DecodeOne(size_t& used, std::vector<TermKeyEvent>& out, bool force) {
  uint8_t b = uint8_t(in_[0]);
  if (b == Esc) return DecodeEscape(used, out, force);
  if (b < 0x80) {
    KeyCode key;
    uint8_t mods = 0;
    if (ByteKey(b, key, mods)) Emit(out, key, mods, KeyAction::Press, false);
    used = 1;
    return Result::Done;
  }
  // UTF-8: no PC key types a character beyond ASCII, so it is skipped whole.
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  size_t have = 1;
  while (have < length && have < in_.size() && (uint8_t(in_[have]) & 0xC0) == 0x80) ++have;
  // Waits only when the input itself ran out. A byte that does not continue the character ends it
  // early and is kept: E2 82 41 skips two bytes, then 'A' is decoded as a key.
  if (have < length && have == in_.size() && !force) return Result::NeedMore;
  used = have;
  return Result::Done;
}

KeyParser::Result KeyParser::DecodeEscape(size_t& used, std::vector<TermKeyEvent>& out, bool force) {
  const KeyCode escKey = Plain(0x01);
  if (in_.size() == 1) {
    if (!force) return Result::NeedMore;
    Emit(out, escKey, 0, KeyAction::Press, false);
    used = 1;
    return Result::Done;
  }
  uint8_t b1 = uint8_t(in_[1]);
  if (b1 == '[' || b1 == 'O') {
    Result r = b1 == '[' ? DecodeCsi(2, used, out, 0) : DecodeSs3(2, used, out, 0);
    // On a flush the unfinished sequence was really Alt with '[' or 'O'. Only those two bytes are
    // used up, so what followed is decoded as ordinary keys.
    if (r == Result::Done || !force) return r;
    KeyCode key;
    uint8_t mods = ModAlt;
    if (ByteKey(b1, key, mods)) Emit(out, key, mods, KeyAction::Press, false);
    used = 2;
    return Result::Done;
  }
  if (b1 == Esc) {
    if (in_.size() == 2 && !force) return Result::NeedMore;
    if (in_.size() > 2 && (in_[2] == '[' || in_[2] == 'O')) {
      // ESC ESC [ ...: the Alt form of a cursor or function key.
      Result r = in_[2] == '[' ? DecodeCsi(3, used, out, ModAlt) : DecodeSs3(3, used, out, ModAlt);
      if (r == Result::Done || !force) return r;
    }
    Emit(out, escKey, 0, KeyAction::Press, false);
    // Only the first ESC is consumed; the second may begin something itself. ESC ESC a gives Esc,
    // then Alt+A.
    used = 1;
    return Result::Done;
  }
  used = 1;  // ESC before a non-ASCII character: the character is skipped next
  if (b1 < 0x80) {
    KeyCode key;
    uint8_t mods = ModAlt;
    if (ByteKey(b1, key, mods)) Emit(out, key, mods, KeyAction::Press, false);
    used = 2;
  }
  return Result::Done;
}

KeyParser::Result KeyParser::DecodeCsi(size_t start, size_t& used, std::vector<TermKeyEvent>& out,
                                       uint8_t extraMods) {
  size_t i = start;
  if (i < in_.size() && in_[i] == '[') {  // Linux console: ESC [ [ A .. E are F1 to F5
    if (i + 1 >= in_.size()) return Result::NeedMore;
    uint8_t f = uint8_t(in_[i + 1]);
    if (f >= 'A' && f <= 'E') Emit(out, Plain(uint8_t(0x3B + f - 'A')), extraMods, KeyAction::Press, false);
    used = i + 2;
    return Result::Done;
  }
  while (i < in_.size() && uint8_t(in_[i]) >= 0x20 && uint8_t(in_[i]) <= 0x3F) ++i;
  if (i >= in_.size()) {
    if (i - start > MaxSequence) {
      used = i;
      return Result::Done;
    }
    return Result::NeedMore;
  }
  uint8_t final = uint8_t(in_[i]);
  used = i + 1;
  if (final < 0x40 || final > 0x7E) {
    // The breaking byte is left in place, as it may be a key or the ESC of a new sequence.
    used = i;  // broken off by a control byte: drop what came so far
    return Result::Done;
  }
  CsiParams p;
  ParseParams(std::string(in_.substr(start, i - start)), p);
  if (p.marker == '?') {
    // A reply without a number sets 0, which still differs from the -1 that means no reply has
    // come.
    if (final == 'u') kittyFlagsReply = int(p.field[0][0] & 0xFF);
    if (final == 'c') deviceAttributesSeen = true;
    return Result::Done;
  }
  // Other marked sequences are not keys; they are consumed whole so that their digits are not
  // typed.
  if (p.marker) return Result::Done;
  uint8_t mods = uint8_t(ModifierParam(p) | extraMods);
  KeyAction action = EventType(p);
  KeyCode key;
  bool found = false;
  if (final == 'u') {
    found = CodeKey(p.field[0][0], key, mods);
  } else if (final == '~') {
    if (p.field[0][0] == 27 && p.count >= 3) {  // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
      // CSI 27 ; 5 ; 97 ~ has its modifiers in the usual second field and the character in the
      // third: Ctrl+A.
      found = CodeKey(p.field[2][0], key, mods);
    } else {
      found = TildeKey(p.field[0][0], key);
    }
  } else if (final == 'Z') {
    key = Plain(0x0F);
    mods |= ModShift;
    found = true;
  } else if (p.field[0][0] <= 1) {
    // The first number is missing or 1 for these keys, as in CSI A and CSI 1 ; 5 A (Ctrl+Up); with
    // a larger one the letter is not taken as a key.
    found = LetterKey(final, key);
  }
  if (found) Emit(out, key, mods, action, kitty_);
  return Result::Done;
}

KeyParser::Result KeyParser::DecodeSs3(size_t start, size_t& used, std::vector<TermKeyEvent>& out,
                                       uint8_t extraMods) {
  size_t i = start;
  while (i < in_.size() && i - start < 8 && ((in_[i] >= '0' && in_[i] <= '9') || in_[i] == ';')) ++i;
  if (i >= in_.size()) return Result::NeedMore;
  uint8_t final = uint8_t(in_[i]);
  used = i + 1;
  if (final < 0x40 || final > 0x7E) {
    used = i;
    return Result::Done;
  }
  // Some terminals put the modifier right after SS3: ESC O 5 A is Ctrl+Up.
  uint8_t mods = extraMods;
  if (i > start) {
    CsiParams p;
    std::string text(in_.substr(start, i - start));
    // A lone number is moved to the second field, where ModifierParam looks: "5" is parsed as
    // "1;5".
    ParseParams(text.find(';') == std::string::npos ? "1;" + text : text, p);
    mods |= ModifierParam(p);
  }
  KeyCode key;
  // A final letter that neither table knows is still consumed, without an event.
  if (LetterKey(final, key) || KeypadKey(final, key)) Emit(out, key, mods, KeyAction::Press, false);
  return Result::Done;
}
