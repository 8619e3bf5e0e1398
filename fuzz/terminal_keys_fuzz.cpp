// Terminal input is whatever the terminal (or a paste, or line noise) sends:
// any bytes, in any pieces, at any pace, must give a valid set 1 stream,
// one a PC keyboard could send: prefixes followed by a key, no break of a
// key that is up, and every key that went down coming up again (by itself
// for made-up releases, at the latest when the back-end lets go of all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/key_sender.h"

namespace {

[[noreturn]] void Fail() { __builtin_trap(); }

struct Set1Checker {
  bool down[256] = {};
  bool prefix = false;
  int pauseLeft = 0;  // bytes of E1 1D 45 E1 9D C5 still to come

  void Byte(uint8_t b) {
    static const uint8_t pauseTail[5] = {0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    if (pauseLeft > 0) {
      if (b != pauseTail[5 - pauseLeft]) Fail();
      --pauseLeft;
      return;
    }
    if (b == 0xE1) {
      if (prefix) Fail();
      pauseLeft = 5;
      return;
    }
    if (b == 0xE0) {
      if (prefix) Fail();
      prefix = true;
      return;
    }
    uint8_t code = b & 0x7F;
    if (code == 0 || code > 0x58) Fail();
    int index = code | (prefix ? 0x80 : 0);
    prefix = false;
    if (b & 0x80) {
      if (!down[index]) Fail();  // a break for a key that is not down
      down[index] = false;
    } else {
      down[index] = true;
    }
  }
  void Bytes(std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Byte(b);
    bytes.clear();
  }
  bool AnyDown() const {
    for (bool d : down)
      if (d) return true;
    return prefix || pauseLeft > 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KeyParser parser;
  KeySender sender;
  Set1Checker check;
  bool kitty = data[0] & 1;
  parser.SetKittyMode(kitty);
  std::vector<TermKeyEvent> events;
  std::vector<uint8_t> bytes;
  uint32_t tick = 100;
  // The program's handler goes in at once or after the first piece, and
  // takes its start snapshot.
  bool installed = false;
  auto install = [&] {
    sender.HandlerChanged(true, tick, bytes);
    sender.PassEnded(tick, bytes);
    installed = true;
  };
  if (data[0] & 2) install();
  // Each piece: a control byte (low nibble + 1 bytes of input follow); its
  // bits 4 and 5 move the tick count on, bit 6 ends a key pass, bit 7 ends
  // the piece with the quiet-input flush.
  for (size_t i = 1; i < size;) {
    uint8_t control = data[i++];
    size_t length = size_t(control & 15) + 1;
    if (length > size - i) length = size - i;
    parser.Feed(data + i, length, events);
    i += length;
    if (control & 0x80) parser.Flush(events);
    for (const auto& e : events) sender.OnTermEvent(e, tick, bytes);
    events.clear();
    for (int t = 0; t < ((control >> 4) & 3); ++t) sender.TickMoved(++tick, bytes);
    if (control & 0x40) sender.PassEnded(tick, bytes);
    check.Bytes(bytes);
    if (!installed) install();
  }
  parser.Flush(events);
  for (const auto& e : events) sender.OnTermEvent(e, tick, bytes);
  check.Bytes(bytes);
  // Passes every two ticks take every tap and every release that waited.
  for (int step = 0; step < 400 && sender.Waiting(); ++step) {
    sender.TickMoved(++tick, bytes);
    if (step % 2 == 1) sender.PassEnded(tick, bytes);
    check.Bytes(bytes);
  }
  if (sender.Waiting()) Fail();
  sender.ReleaseAll(bytes);
  check.Bytes(bytes);
  if (check.AnyDown()) Fail();
  return 0;
}
