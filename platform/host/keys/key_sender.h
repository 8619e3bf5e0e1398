// Key events as the scan-code set 1 bytes a PC keyboard sends, modifiers
// included (Ctrl, Alt and Shift make and break codes, grey keys with E0).
//
// A terminal without release events gets made-up releases: the key stays
// down until a pass of the program's key commands has seen it. Those passes
// run when the last keyboard byte was a make code and the BIOS tick count
// has moved two ticks past the previous pass, so the sender follows the
// same rule to know when the pass happened, then lets go well before the
// next one could come: a tap acts once, and a held key, whose terminal
// repeats keep extending the hold, repeats. A pass the sender cannot see
// coming (the first one after start, the end of a long calculation) may
// come later than it expects; a key pressed within two ticks of such a pass
// can then be missed, as a quick tap can be on a PC. Pure: the caller
// brings the time and the BIOS tick count.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/host/keys/key_parser.h"

constexpr uint64_t TickNanos = 54925494ull;            // one BIOS tick, 1/18.2 s
constexpr uint64_t MinHoldNanos = 20000000ull;        // kept down at least this after its pass
constexpr uint64_t RepeatHoldNanos = 2 * TickNanos;   // a terminal repeat keeps the key down this long
constexpr uint64_t MaxHoldNanos = 1000000000ull;      // let go even if the tick count stands still

class KeySender {
 public:
  void OnEvent(const TermKeyEvent& event, uint64_t nowNanos, uint32_t tick, std::vector<uint8_t>& out);
  // Time moved on: sends the made-up releases that are due.
  void OnTime(uint64_t nowNanos, uint32_t tick, std::vector<uint8_t>& out);
  // Breaks every key still down (at the end, or when the terminal stops
  // reporting releases).
  void ReleaseAll(std::vector<uint8_t>& out);
  // A made-up release is still to come, so OnTime must be called.
  bool Holding() const;
  // The program took its tick snapshot at about this tick without a key
  // (the start of its screen stage): the next pass waits two ticks from it.
  void NotePass(uint32_t tick);

 private:
  struct Held {
    bool down = false;
    bool madeUp = false;     // the release is ours to make
    bool synthetic = false;  // a modifier pressed for a key's sake
    bool seen = false;       // a key-command pass has run while it was down
    uint32_t releaseTick = 0;
    uint64_t releaseNanos = 0;
    uint64_t holdUntil = 0;
    uint64_t lastMake = 0;
  };

  void Make(const KeyCode& key, std::vector<uint8_t>& out);
  void Break(int index, std::vector<uint8_t>& out);
  void SetModifiers(uint8_t wanted, std::vector<uint8_t>& out);
  void ReleaseSyntheticIfIdle(std::vector<uint8_t>& out);
  void ReportedEvent(const TermKeyEvent& event, std::vector<uint8_t>& out);
  void MadeUpPress(const TermKeyEvent& event, uint64_t nowNanos, std::vector<uint8_t>& out);
  void ModelPass(uint64_t nowNanos, uint32_t tick);
  bool AnyKeyDown(bool madeUpOnly) const;

  Held held_[256];          // by make code, +0x80 for the grey keys
  uint8_t madeUpMods_ = 0;  // modifiers the made-up keys were pressed with
  bool keyEvent_ = false;   // the last byte sent was a make code
  bool passKnown_ = false;
  uint32_t passTick_ = 0;
};

// The set 1 bytes of a key's make and break (KeyCode of keynames.h).
int KeyIndex(const KeyCode& key);
