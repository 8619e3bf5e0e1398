// Key events to set 1 bytes: real keys, taps that act once, raw bytes.
#include "platform/host/keys/key_sender.h"

#include <algorithm>

namespace {

struct ModifierKeys {
  uint8_t mod;
  int left, right;  // KeyIndex of the left and the right key
};
// The order in which modifiers pressed for a key go down (and, reversed, come up).
constexpr ModifierKeys modifierKeys[] = {
    {ModCtrl, 0x1D, 0x9D},
    {ModAlt, 0x38, 0xB8},
    {ModShift, 0x2A, 0x36},
};

constexpr int EscIndex = 0x01;

bool IsModifierIndex(int i) { return i == 0x1D || i == 0x9D || i == 0x38 || i == 0xB8 || i == 0x2A || i == 0x36; }

KeyCode KeyAt(int index) { return KeyCode{uint8_t(index & 0x7F), (index & 0x80) != 0, false}; }

// Ticks since the last pass ended; below zero after midnight.
int32_t TicksSince(uint32_t tick, uint32_t passTick) { return int32_t(tick - passTick); }

bool IsEscAlone(const KeyChord& chord) {
  return chord.size() == 1 && chord[0].make == EscIndex && !chord[0].grey && !chord[0].pause;
}

}  // namespace

int KeyIndex(const KeyCode& key) { return (key.make & 0x7F) | (key.grey ? 0x80 : 0); }

// ---- bytes and what the program's handler makes of them --------------------

// One byte at a time: no byte list is made, as a key pass on the main loop
// (at real-time priority) comes here.
void KeySender::Emit(uint8_t b, KeyBytes& out) {
  out.push_back(b);
  if (program_) lastMake_ = b < 0x80;  // the handler's keyEvent
}

void KeySender::Make(const KeyCode& key, KeyBytes& out) {
  if (key.pause) {
    for (uint8_t b : PauseMakeBytes) Emit(b, out);
  } else {
    if (key.grey) Emit(0xE0, out);
    Emit(key.make, out);
    down_[KeyIndex(key)] = true;
  }
}

void KeySender::Break(int index, KeyBytes& out) {
  if (!down_[index]) return;
  KeyCode key = KeyAt(index);  // never the Pause key, which sends no break
  if (key.grey) Emit(0xE0, out);
  Emit(uint8_t(key.make | 0x80), out);
  down_[index] = false;
  real_[index] = Real{};
}

// ---- when a pass can be under way ------------------------------------------
// The main loop runs a key pass while the last byte its handler got was a
// make and the tick count is two past the snapshot of the pass before (or
// below it, after midnight). Every byte comes from here and every tick is
// reported, so looking at each call is enough to know whether that has held
// at any moment since the last pass ended.

void KeySender::Observe(uint32_t tick) {
  if (MayRun(tick)) mayRun_ = true;
}

bool KeySender::MayRun(uint32_t tick) const {
  if (!program_) return false;
  if (mayRun_) return true;
  int32_t since = TicksSince(tick, passTick_);
  return lastMake_ && (!passKnown_ || since >= 2 || since < 0);
}

// The first snapshot after the handler went in is taken before the program
// has finished its start (it clears the latched presses after it), so the
// first key waits the two ticks the first pass waits anyway.
bool KeySender::StartWaitOver(uint32_t tick) const {
  if (!passKnown_) return false;
  int32_t since = TicksSince(tick, passTick_);
  return !startWait_ || since >= 2 || since < 0;
}

// ---- taps and raw events ----------------------------------------------------

void KeySender::ReleaseTapped(KeyBytes& out) {
  if (tapDown_) {
    for (size_t i = tapped_.size(); i-- > 0;) Break(KeyIndex(tapped_[i]), out);
    tapped_.clear();
    tapDown_ = false;
  }
  if (escDown_) {
    Break(EscIndex, out);
    escDown_ = false;
  }
}

// An item at once: a tap as its makes and breaks together.
void KeySender::Perform(const Item& item, KeyBytes& out) {
  const KeyChord& chord = item.chord;
  switch (item.kind) {
    case Kind::Tap: {
      KeyChord pressed;
      for (const auto& k : chord) {
        if (!k.pause && down_[KeyIndex(k)]) continue;
        Make(k, out);
        if (!k.pause) pressed.push_back(k);
      }
      for (size_t i = pressed.size(); i-- > 0;) Break(KeyIndex(pressed[i]), out);
      break;
    }
    case Kind::Down:
      for (const auto& k : chord) Make(k, out);
      break;
    case Kind::Up:
      for (size_t i = chord.size(); i-- > 0;) Break(KeyIndex(chord[i]), out);
      break;
  }
}

void KeySender::PopFront() {
  head_ = (head_ + 1) % MaxQueuedItems;
  --count_;
}

void KeySender::EraseAt(size_t i) {
  for (; i + 1 < count_; ++i) At(i) = At(i + 1);
  --count_;
}

void KeySender::Pump(uint32_t tick, KeyBytes& out) {
  Observe(tick);
  if (!program_) {
    if (!everProgram_) return;  // the program reads no keys yet
    ReleaseTapped(out);
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      if (!At(i).forProgram) Perform(At(i), out);
      else if (kept++ != i) At(kept - 1) = At(i);
    }
    count_ = kept;
    waitingTaps_ = count_;  // only taps wait for the program
    return;
  }
  while (!tapDown_ && count_ > 0 && StartWaitOver(tick)) {
    Item& item = At(0);
    if (item.kind == Kind::Tap) {
      if (MayRun(tick)) return;
      for (const auto& k : item.chord) {
        if (!k.pause && down_[KeyIndex(k)]) continue;  // held already: not ours to release
        Make(k, out);
        if (!k.pause) tapped_.push_back(k);
      }
      tapDown_ = !tapped_.empty();
      --waitingTaps_;
    } else {
      Perform(item, out);
    }
    PopFront();
    Observe(tick);
  }
}

void KeySender::Enqueue(Kind kind, const KeyChord& chord, bool forProgram, uint32_t tick, KeyBytes& out) {
  if (kind == Kind::Tap && waitingTaps_ >= MaxWaitingTaps) {
    for (size_t i = 0; i < count_; ++i) {
      if (At(i).kind != Kind::Tap) continue;
      EraseAt(i);
      --waitingTaps_;
      ++dropped_;
      break;
    }
  }
  if (count_ == MaxQueuedItems) {
    if (At(0).kind == Kind::Tap) --waitingTaps_;
    PopFront();
    ++dropped_;
  }
  if (kind == Kind::Tap) ++waitingTaps_;
  Item& item = At(count_++);
  item.kind = kind;
  item.forProgram = forProgram;
  item.chord = chord;
  Pump(tick, out);
}

void KeySender::Tap(const KeyChord& chord, uint32_t tick, KeyBytes& out, bool forProgram) {
  if (chord.empty()) return;
  Observe(tick);
  // Esc acts through the press the handler latches (the loop's exit) or
  // while held (a calculation stops early), not in a key pass: it goes down
  // at once and comes up after the next pass.
  if (IsEscAlone(chord) && program_ && StartWaitOver(tick)) {
    Make(chord[0], out);
    escDown_ = true;
    return;
  }
  Enqueue(Kind::Tap, chord, forProgram, tick, out);
}

void KeySender::Down(const KeyChord& chord, uint32_t tick, KeyBytes& out) {
  Enqueue(Kind::Down, chord, false, tick, out);
}

void KeySender::Up(const KeyChord& chord, uint32_t tick, KeyBytes& out) {
  Enqueue(Kind::Up, chord, false, tick, out);
}

// ---- real presses and releases ----------------------------------------------

void KeySender::Press(const KeyCode& key, uint32_t tick, KeyBytes& out) {
  Observe(tick);
  if (key.pause) {
    Make(key, out);
    return;
  }
  int index = KeyIndex(key);
  bool wasDown = down_[index];
  bool safe = program_ && passKnown_ && !MayRun(tick);
  Make(key, out);  // again while down: the typematic repeat
  Real& r = real_[index];
  if (!wasDown || !r.down) r = Real{true, safe, false, false, 0};
  r.releaseWanted = false;
  Observe(tick);
}

void KeySender::Release(const KeyCode& key, uint32_t tick, KeyBytes& out) {
  Observe(tick);
  int index = KeyIndex(key);
  Real& r = real_[index];
  if (!program_ || !r.down || Seen(r)) {
    Break(index, out);
    return;
  }
  if (std::find(releases_, releases_ + releaseCount_, index) == releases_ + releaseCount_)
    releases_[releaseCount_++] = index;  // each key once: 256 at most
  r.releaseWanted = true;
}

// Brings Ctrl, Alt and Shift to what a key event says is held.
void KeySender::SetModifiers(uint8_t wanted, uint32_t tick, KeyBytes& out) {
  for (const auto& m : modifierKeys) {
    bool isHeld = down_[m.left] || down_[m.right];
    if ((wanted & m.mod) && !isHeld) {
      Press(KeyAt(m.left), tick, out);
      real_[m.left].synthetic = true;
    } else if (!(wanted & m.mod) && isHeld) {
      Release(KeyAt(m.left), tick, out);
      Release(KeyAt(m.right), tick, out);
    }
  }
}

void KeySender::ReleaseSyntheticIfIdle(uint32_t tick, KeyBytes& out) {
  for (int i = 0; i < 256; ++i)
    if (real_[i].down && !real_[i].releaseWanted && !IsModifierIndex(i)) return;
  for (int m = 2; m >= 0; --m) {
    for (int i : {modifierKeys[m].left, modifierKeys[m].right})
      if (real_[i].down && real_[i].synthetic && !real_[i].releaseWanted) Release(KeyAt(i), tick, out);
  }
}

void KeySender::OnTermEvent(const TermKeyEvent& e, uint32_t tick, KeyBytes& out) {
  if (e.key.pause) {
    if (e.action == KeyAction::Press) Press(e.key, tick, out);
    return;
  }
  if (e.modifier && !e.reported) return;  // without releases, modifiers come with their keys only
  if (!e.reported) {
    if (e.action == KeyAction::Release) return;
    KeyChord chord;
    for (const auto& m : modifierKeys)
      if (e.mods & m.mod) chord.push_back(KeyAt(m.left));
    chord.push_back(e.key);
    Tap(chord, tick, out);
    return;
  }
  int index = KeyIndex(e.key);
  if (e.modifier) {
    if (e.action == KeyAction::Release) Release(e.key, tick, out);
    else if (!down_[index]) Press(e.key, tick, out);
    else real_[index].synthetic = false;  // the real key is down now
    return;
  }
  if (e.action == KeyAction::Release) {
    Release(e.key, tick, out);
    ReleaseSyntheticIfIdle(tick, out);
    return;
  }
  SetModifiers(e.mods, tick, out);
  Press(e.key, tick, out);  // a repeat is a typematic make, as a PC keyboard sends it
}

void KeySender::ReleaseAll(KeyBytes& out) {
  head_ = count_ = 0;
  waitingTaps_ = 0;
  tapped_.clear();
  tapDown_ = escDown_ = false;
  releaseCount_ = 0;
  for (int i = 0; i < 256; ++i)
    if (!IsModifierIndex(i)) Break(i, out);
  for (int m = 2; m >= 0; --m) {
    Break(modifierKeys[m].left, out);
    Break(modifierKeys[m].right, out);
  }
}

// ---- what the machine reports -------------------------------------------------

void KeySender::PassEnded(uint32_t tick, KeyBytes& out) {
  startWait_ = installedNow_;
  installedNow_ = false;
  passKnown_ = true;
  passTick_ = tick;
  mayRun_ = false;
  ReleaseTapped(out);
  for (auto& r : real_)
    if (r.down && r.passes < 2) ++r.passes;
  size_t still = 0;
  for (size_t i = 0; i < releaseCount_; ++i) {
    int index = releases_[i];
    const Real& r = real_[index];
    if (!r.down || !r.releaseWanted) continue;  // up already, or pressed again
    if (Seen(r)) Break(index, out);
    else releases_[still++] = index;
  }
  releaseCount_ = still;
  ReleaseSyntheticIfIdle(tick, out);
  Pump(tick, out);
}

void KeySender::TickMoved(uint32_t tick, KeyBytes& out) { Pump(tick, out); }

void KeySender::HandlerChanged(bool programHandler, uint32_t tick, KeyBytes& out) {
  if (programHandler == program_) return;
  program_ = programHandler;
  if (program_) {
    // A handler that goes in clears its tables: what is down counts as up.
    everProgram_ = true;
    installedNow_ = true;
    passKnown_ = false;
    mayRun_ = false;
  } else {
    ReleaseTapped(out);  // the pass that saw them gave the keyboard away
  }
  for (size_t i = 0; i < releaseCount_; ++i) Break(releases_[i], out);
  releaseCount_ = 0;
  for (auto& r : real_) r.passes = 0;
  Pump(tick, out);
}

bool KeySender::Waiting() const { return tapDown_ || escDown_ || count_ > 0 || releaseCount_ > 0; }
