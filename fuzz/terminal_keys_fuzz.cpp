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
  uint64_t now = 0;
  auto tick = [&] { return uint32_t(now / TickNanos); };
  // Each piece: a length byte (low nibble + 1 bytes of input follow), whose
  // high nibble also moves time on (0 to 75 ms) and may end the piece with
  // the quiet-input flush.
  for (size_t i = 1; i < size;) {
    uint8_t control = data[i++];
    size_t length = size_t(control & 15) + 1;
    if (length > size - i) length = size - i;
    parser.Feed(data + i, length, events);
    i += length;
    now += uint64_t(control >> 4) * 5000000ull;
    if (control & 0x80) parser.Flush(events);
    for (const auto& e : events) sender.OnEvent(e, now, tick(), bytes);
    events.clear();
    sender.OnTime(now, tick(), bytes);
    check.Bytes(bytes);
  }
  parser.Flush(events);
  for (const auto& e : events) sender.OnEvent(e, now, tick(), bytes);
  check.Bytes(bytes);
  // Made-up releases come by themselves, within the longest hold.
  for (int step = 0; step < 400; ++step) {
    now += 5000000ull;
    sender.OnTime(now, tick(), bytes);
    check.Bytes(bytes);
  }
  if (sender.Holding()) Fail();
  if (!kitty && check.AnyDown()) Fail();
  sender.ReleaseAll(bytes);
  check.Bytes(bytes);
  if (check.AnyDown()) Fail();
  return 0;
}
