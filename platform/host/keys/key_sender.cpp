// Key events to set 1 bytes, with the made-up releases of legacy terminals.
#include "platform/host/keys/key_sender.h"

namespace {

struct ModifierKeys {
  uint8_t mod;
  int left, right;  // KeyIndex of the left and the right key
};
// The order in which made-up modifiers go down (and, reversed, come up).
constexpr ModifierKeys modifierKeys[] = {
    {ModCtrl, 0x1D, 0x9D},
    {ModAlt, 0x38, 0xB8},
    {ModShift, 0x2A, 0x36},
};

bool IsModifierIndex(int i) { return i == 0x1D || i == 0x9D || i == 0x38 || i == 0xB8 || i == 0x2A || i == 0x36; }

KeyCode KeyAt(int index) { return KeyCode{uint8_t(index & 0x7F), (index & 0x80) != 0, false}; }

// The gate of the program's main loop: two ticks past the last pass, or a
// count below it (midnight).
bool GateOpen(bool known, uint32_t last, uint32_t tick) { return !known || tick > last + 1 || tick < last; }

bool TickReached(uint32_t tick, uint32_t target) { return int32_t(tick - target) >= 0; }

}  // namespace

int KeyIndex(const KeyCode& key) { return (key.make & 0x7F) | (key.grey ? 0x80 : 0); }

void KeySender::Make(const KeyCode& key, std::vector<uint8_t>& out) {
  for (uint8_t b : MakeBytes(key)) out.push_back(b);
  keyEvent_ = true;
  if (!key.pause) held_[KeyIndex(key)].down = true;
}

void KeySender::Break(int index, std::vector<uint8_t>& out) {
  if (!held_[index].down) return;
  for (uint8_t b : BreakBytes(KeyAt(index))) out.push_back(b);
  keyEvent_ = false;
  held_[index] = Held{};
}

bool KeySender::AnyKeyDown(bool madeUpOnly) const {
  for (int i = 0; i < 256; ++i)
    if (held_[i].down && !IsModifierIndex(i) && (!madeUpOnly || held_[i].madeUp)) return true;
  return false;
}

// Brings Ctrl, Alt and Shift to what a key event says is held.
void KeySender::SetModifiers(uint8_t wanted, std::vector<uint8_t>& out) {
  for (const auto& m : modifierKeys) {
    bool isHeld = held_[m.left].down || held_[m.right].down;
    if ((wanted & m.mod) && !isHeld) {
      Make(KeyAt(m.left), out);
      held_[m.left].synthetic = true;
    } else if (!(wanted & m.mod) && isHeld) {
      Break(m.left, out);
      Break(m.right, out);
    }
  }
}

void KeySender::ReleaseSyntheticIfIdle(std::vector<uint8_t>& out) {
  if (AnyKeyDown(false)) return;
  for (int m = 2; m >= 0; --m) {
    for (int i : {modifierKeys[m].left, modifierKeys[m].right})
      if (held_[i].down && held_[i].synthetic) Break(i, out);
  }
}

// Kitty events: every press, repeat and release as the terminal tells it.
void KeySender::ReportedEvent(const TermKeyEvent& e, std::vector<uint8_t>& out) {
  int index = KeyIndex(e.key);
  if (e.modifier) {
    if (e.action == KeyAction::Release) {
      Break(index, out);
    } else if (!held_[index].down) {
      Make(e.key, out);
    } else {
      held_[index].synthetic = false;  // the real key is down now
    }
    return;
  }
  if (e.action == KeyAction::Release) {
    Break(index, out);
    ReleaseSyntheticIfIdle(out);
    return;
  }
  SetModifiers(e.mods, out);
  Make(e.key, out);  // a repeat is a typematic make, as a PC keyboard sends it
  held_[index].madeUp = false;
}

void KeySender::MadeUpPress(const TermKeyEvent& e, uint64_t now, std::vector<uint8_t>& out) {
  int index = KeyIndex(e.key);
  Held& h = held_[index];
  if (h.down && h.madeUp && madeUpMods_ == e.mods) {
    Make(e.key, out);  // the terminal's repeat: typematic make, longer hold
    h.holdUntil = now + RepeatHoldNanos;
    h.lastMake = now;
    return;
  }
  if (AnyKeyDown(true) && madeUpMods_ != e.mods) {
    // Other modifiers now: the keys held with the old ones come up first.
    for (int i = 0; i < 256; ++i)
      if (held_[i].down && held_[i].madeUp && !IsModifierIndex(i)) Break(i, out);
  }
  SetModifiers(e.mods, out);
  madeUpMods_ = e.mods;
  Make(e.key, out);
  if (e.key.pause) return;
  Held& k = held_[index];
  k.madeUp = true;
  k.seen = false;
  k.lastMake = now;
  k.holdUntil = now;
}

void KeySender::ModelPass(uint64_t now, uint32_t tick) {
  if (!keyEvent_ || !GateOpen(passKnown_, passTick_, tick)) return;
  passKnown_ = true;
  passTick_ = tick;
  for (auto& h : held_) {
    if (!h.down || !h.madeUp || h.seen) continue;
    h.seen = true;
    h.releaseTick = tick + 1;
    h.releaseNanos = now + MinHoldNanos;
  }
}

void KeySender::OnEvent(const TermKeyEvent& e, uint64_t now, uint32_t tick, std::vector<uint8_t>& out) {
  if (e.key.pause) {
    if (e.action == KeyAction::Press) Make(e.key, out);
    return;
  }
  if (e.modifier && !e.reported) return;  // without releases, modifiers come with their keys only
  if (e.reported) {
    ReportedEvent(e, out);
  } else if (e.action != KeyAction::Release) {
    MadeUpPress(e, now, out);
  }
  ModelPass(now, tick);
}

void KeySender::OnTime(uint64_t now, uint32_t tick, std::vector<uint8_t>& out) {
  ModelPass(now, tick);
  bool released = false;
  for (int i = 0; i < 256; ++i) {
    const Held& h = held_[i];
    if (!h.down || !h.madeUp) continue;
    bool due = h.seen && TickReached(tick, h.releaseTick) && now >= h.releaseNanos && now >= h.holdUntil;
    if (due || now >= h.lastMake + MaxHoldNanos) {
      Break(i, out);
      released = true;
    }
  }
  if (!released) return;
  ReleaseSyntheticIfIdle(out);
  // A break ends the key event, so a key still waiting for its pass would
  // never get one: it sends its make again, as a PC keyboard's typematic
  // repeat of a held key would.
  for (int i = 0; i < 256; ++i)
    if (held_[i].down && held_[i].madeUp && !held_[i].seen) Make(KeyAt(i), out);
}

void KeySender::ReleaseAll(std::vector<uint8_t>& out) {
  for (int i = 0; i < 256; ++i)
    if (!IsModifierIndex(i)) Break(i, out);
  for (int m = 2; m >= 0; --m) {
    Break(modifierKeys[m].left, out);
    Break(modifierKeys[m].right, out);
  }
  madeUpMods_ = 0;
}

void KeySender::NotePass(uint32_t tick) {
  passKnown_ = true;
  passTick_ = tick;
}

bool KeySender::Holding() const {
  for (const auto& h : held_)
    if (h.down && h.madeUp) return true;
  return false;
}
