// Terminal input as key events: the bytes a terminal sends for its keys
// (plain characters, xterm and VT sequences, the kitty keyboard protocol)
// become presses, repeats and releases of PC keys with their modifiers.
// Pure: no I/O and no clock; the caller says when the input went quiet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/keynames.h"

constexpr uint8_t ModShift = 0x01;
constexpr uint8_t ModAlt = 0x02;
constexpr uint8_t ModCtrl = 0x04;

enum class KeyAction : uint8_t { Press, Repeat, Release };

struct TermKeyEvent {
  KeyCode key;
  KeyAction action = KeyAction::Press;
  uint8_t mods = 0;       // ModShift | ModAlt | ModCtrl held with the key
  bool reported = false;  // the terminal will report the release itself
  bool modifier = false;  // the key is Shift, Ctrl or Alt itself
};

class KeyParser {
 public:
  // In kitty mode the sequences carry press, repeat and release; otherwise
  // every key is a press whose release the terminal never tells.
  void SetKittyMode(bool on) { kitty_ = on; }
  bool KittyMode() const { return kitty_; }
  void Feed(const uint8_t* data, size_t size, std::vector<TermKeyEvent>& out);
  // The input stayed quiet: what is left is complete as it stands (a lone
  // ESC is the Esc key, ESC and a character are Alt with that key).
  void Flush(std::vector<TermKeyEvent>& out);
  bool Pending() const { return !buffer_.empty(); }

  // Replies to the start-up queries: CSI ? flags u and CSI ? ... c.
  int kittyFlagsReply = -1;
  bool deviceAttributesSeen = false;

 private:
  enum class Result { Done, NeedMore };
  Result DecodeOne(size_t& used, std::vector<TermKeyEvent>& out, bool force);
  Result DecodeEscape(size_t& used, std::vector<TermKeyEvent>& out, bool force);
  Result DecodeCsi(size_t start, size_t& used, std::vector<TermKeyEvent>& out, uint8_t extraMods);
  Result DecodeSs3(size_t start, size_t& used, std::vector<TermKeyEvent>& out, uint8_t extraMods);
  void Drain(std::vector<TermKeyEvent>& out, bool force);

  std::string buffer_;
  std::string_view in_;  // the undecoded rest while Drain runs
  bool kitty_ = false;
};

// One character of a US keyboard as the key that types it; false for
// characters no PC key types. Shift is added to mods where needed.
bool CharacterKey(uint32_t ch, KeyCode& key, uint8_t& mods);
