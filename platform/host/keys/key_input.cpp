// The machine's one key sender: the lock, the tick count and the hooks.
#include "platform/host/keys/key_input.h"

#include <atomic>

#include "platform/bios/bios.h"
#include "platform/bios/bios_keyboard.h"
#include "platform/bios/memory.h"
#include "platform/devices/kbc8042.h"
#include "platform/machine/clock.h"
#include "platform/machine/interrupts.h"

namespace {

KeySender sender;
std::atomic<uint64_t> dropped{0};

bool ProgramHandlerIn() {
  InterruptHandler int9 = GetVector(0x09);
  return int9 != nullptr && int9 != BiosKeyboardInterrupt;
}

// Under the interrupt lock, so that no tick and no other key comes between
// what the sender decides and the bytes reaching the program's handler.
template <typename Fn>
void WithSender(Fn fn) {
  InterruptGuard guard;
  uint32_t tick = PeekD(BiosDataSegment, bda::TickCount);
  // Kept with its room (under the lock): the program's key passes come here
  // on the main loop, which must not allocate. The most one call sends: every
  // queued item's chord made and broken (six bytes a key at most, the Pause
  // key's), and every key broken.
  static KeyBytes bytes = [] {
    KeyBytes room;
    room.reserve(MaxQueuedItems * MaxChordKeys * 6 + 256 * 2);
    return room;
  }();
  bytes.clear();
  sender.HandlerChanged(ProgramHandlerIn(), tick, bytes);
  fn(tick, bytes);
  dropped = sender.Dropped();
  if (!bytes.empty()) KbcSendBytes(bytes.data(), bytes.size());
}

void Pump() {
  WithSender([](uint32_t tick, KeyBytes& out) { sender.TickMoved(tick, out); });
}

// The program reads the tick count through the BIOS where its key gate
// takes its snapshot: at the end of every key pass, and once as it starts
// reading keys.
void OnTickRead() {
  WithSender([](uint32_t tick, KeyBytes& out) { sender.PassEnded(tick, out); });
}

// Inside the timer interrupt no key byte can go out (the keyboard's IRQ
// waits for the timer's end of interrupt), so the sender looks right after.
void OnTimerTick() {
  bool waiting;
  {
    InterruptGuard guard;
    waiting = sender.Waiting();
  }
  if (waiting) ScheduleEvent(MachineNanos(), Pump);
}

void OnVectorSet(uint8_t number) {
  if (number == 0x09) ScheduleEvent(MachineNanos(), Pump);
}

}  // namespace

void KeyInputOpen() {
  InterruptGuard guard;
  sender = KeySender{};
  dropped = 0;
  SetTickReadHook(OnTickRead);
  SetTimerTickHook(OnTimerTick);
  SetVectorHook(OnVectorSet);
}

void KeyInputClose() {
  InterruptGuard guard;
  SetTickReadHook(nullptr);
  SetTimerTickHook(nullptr);
  SetVectorHook(nullptr);
}

void KeyInputPress(const KeyCode& key) {
  WithSender([&](uint32_t tick, KeyBytes& out) { sender.Press(key, tick, out); });
}

void KeyInputRelease(const KeyCode& key) {
  WithSender([&](uint32_t tick, KeyBytes& out) { sender.Release(key, tick, out); });
}

void KeyInputTap(const KeyChord& chord, bool forProgram) {
  WithSender([&](uint32_t tick, KeyBytes& out) { sender.Tap(chord, tick, out, forProgram); });
}

void KeyInputDown(const KeyChord& chord) {
  WithSender([&](uint32_t tick, KeyBytes& out) { sender.Down(chord, tick, out); });
}

void KeyInputUp(const KeyChord& chord) {
  WithSender([&](uint32_t tick, KeyBytes& out) { sender.Up(chord, tick, out); });
}

void KeyInputTermEvents(const std::vector<TermKeyEvent>& events) {
  if (events.empty()) return;
  WithSender([&](uint32_t tick, KeyBytes& out) {
    for (const auto& e : events) sender.OnTermEvent(e, tick, out);
  });
}

void KeyInputReleaseAll() {
  WithSender([](uint32_t, KeyBytes& out) { sender.ReleaseAll(out); });
}

uint64_t KeysDropped() { return dropped; }
