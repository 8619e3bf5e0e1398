// Key events as the scan-code set 1 bytes a PC keyboard sends, modifiers
// included (Ctrl, Alt and Shift make and break codes, grey keys with E0).
//
// Three kinds of key event:
//  - a real press and a real release (a terminal that reports releases, a
//    browser): the make goes out at once; a release that comes before a key
//    pass of the program has seen the key waits until one has;
//  - a tap (a MIDI message, a key script's "tap", a terminal that reports
//    no releases): the keys go down at a moment when no key pass can be
//    under way, stay down until the next pass has run and come up as it
//    ends, before the next pass could see them again, so a tap acts exactly
//    once. Taps that come faster than the passes wait in order, each for a
//    pass of its own; a full queue drops its oldest tap and counts it;
//  - raw presses and releases (a key script's "down" and "up"): their bytes
//    as they are, in order behind the taps that came before them (a queue
//    full of them drops its oldest and counts it).
// Before the program's keyboard handler first goes in, everything waits.
// While another handler has the keyboard (the BIOS's, while the program
// reads keys through it in a dialog, or after the end), taps are a make and
// a break at once, but for those meant for the program alone (a pedal's),
// which wait for its handler to come back.
//
// The sender knows what the machine tells it: the end of each key pass (the
// program takes its tick snapshot there), each timer tick, and each change
// of the keyboard handler. Pure: the caller brings the BIOS tick count and
// sends the bytes. The program's key passes reach it on the main loop at
// real-time priority: everything it keeps is fixed storage, and nothing it
// does allocates or frees (the caller keeps room in the byte buffer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/host/keys/key_parser.h"

constexpr size_t MaxChordKeys = 8;

// Keys in the order they go down, kept inline. A key beyond MaxChordKeys
// is refused (push_back returns false).
class KeyChord {
 public:
  KeyChord() = default;
  KeyChord(std::initializer_list<KeyCode> keys) {
    for (const auto& k : keys) push_back(k);
  }
  KeyChord(const KeyCode* first, const KeyCode* last) {
    for (; first != last; ++first) push_back(*first);
  }
  bool push_back(const KeyCode& key) {
    if (size_ == MaxChordKeys) return false;
    keys_[size_++] = key;
    return true;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == MaxChordKeys; }
  const KeyCode& operator[](size_t i) const { return keys_[i]; }
  const KeyCode* begin() const { return keys_; }
  const KeyCode* end() const { return keys_ + size_; }

 private:
  KeyCode keys_[MaxChordKeys];
  uint8_t size_ = 0;
};

using KeyBytes = std::vector<uint8_t>;

// Taps waiting behind the one that is down; at about nine key passes a
// second, the last of them acts within about a second.
constexpr size_t MaxWaitingTaps = 8;
// Taps and raw events waiting in all.
constexpr size_t MaxQueuedItems = 64;

class KeySender {
 public:
  // Sources.
  void Press(const KeyCode& key, uint32_t tick, KeyBytes& out);
  void Release(const KeyCode& key, uint32_t tick, KeyBytes& out);
  // forProgram: only for the program's own handler; while another has the
  // keyboard (a dialog reading keys through the BIOS) the tap waits.
  void Tap(const KeyChord& chord, uint32_t tick, KeyBytes& out, bool forProgram = false);
  void Down(const KeyChord& chord, uint32_t tick, KeyBytes& out);
  void Up(const KeyChord& chord, uint32_t tick, KeyBytes& out);
  // A terminal's key event: reported ones as real presses and releases
  // (modifiers the terminal did not report are pressed for the key's sake),
  // the others as taps with their modifiers.
  void OnTermEvent(const TermKeyEvent& event, uint32_t tick, KeyBytes& out);
  // Breaks every key still down and forgets the waiting ones (at the end,
  // or when the terminal stops reporting releases).
  void ReleaseAll(KeyBytes& out);

  // What the machine reports.
  void PassEnded(uint32_t tick, KeyBytes& out);
  void TickMoved(uint32_t tick, KeyBytes& out);
  void HandlerChanged(bool programHandler, uint32_t tick, KeyBytes& out);

  // Keys wait for a pass, for their turn or for the program's handler.
  bool Waiting() const;
  uint64_t Dropped() const { return dropped_; }

 private:
  enum class Kind : uint8_t { Tap, Down, Up };
  struct Item {
    Kind kind = Kind::Tap;
    bool forProgram = false;
    KeyChord chord;
  };
  struct Real {
    bool down = false;
    bool safe = false;           // no pass was under way when it went down
    bool releaseWanted = false;  // released before a pass had seen it
    bool synthetic = false;      // a modifier pressed for a key's sake
    uint8_t passes = 0;          // passes ended since it went down
  };

  void Observe(uint32_t tick);
  bool MayRun(uint32_t tick) const;
  bool StartWaitOver(uint32_t tick) const;
  bool Seen(const Real& r) const { return r.passes >= (r.safe ? 1 : 2); }
  void Emit(uint8_t b, KeyBytes& out);
  void Make(const KeyCode& key, KeyBytes& out);
  void Break(int index, KeyBytes& out);
  void ReleaseTapped(KeyBytes& out);
  void Perform(const Item& item, KeyBytes& out);
  void Pump(uint32_t tick, KeyBytes& out);
  void Enqueue(Kind kind, const KeyChord& chord, bool forProgram, uint32_t tick, KeyBytes& out);
  // The queue: a ring of Items, oldest first.
  Item& At(size_t i) { return queue_[(head_ + i) % MaxQueuedItems]; }
  void PopFront();
  void EraseAt(size_t i);
  void SetModifiers(uint8_t wanted, uint32_t tick, KeyBytes& out);
  void ReleaseSyntheticIfIdle(uint32_t tick, KeyBytes& out);

  bool down_[256] = {};    // by KeyIndex, as the bytes sent left it
  Real real_[256];
  int releases_[256] = {};  // real releases waiting for a pass, in order (each key once)
  size_t releaseCount_ = 0;
  Item queue_[MaxQueuedItems];
  size_t head_ = 0, count_ = 0;
  size_t waitingTaps_ = 0;
  KeyChord tapped_;            // the keys the tap now down pressed itself
  bool tapDown_ = false;
  bool escDown_ = false;       // an Esc tap outside the queue
  bool program_ = false;       // the program's handler has the keyboard
  bool everProgram_ = false;
  bool installedNow_ = false;  // no pass has ended since it went in
  bool passKnown_ = false;
  bool startWait_ = false;     // the first pass after it went in: two ticks on
  uint32_t passTick_ = 0;
  bool lastMake_ = false;      // the last byte the program's handler got was a make
  bool mayRun_ = false;        // a pass may have begun since the last one ended
  uint64_t dropped_ = 0;
};

// The set 1 bytes of a key's make and break (KeyCode of keynames.h).
int KeyIndex(const KeyCode& key);
