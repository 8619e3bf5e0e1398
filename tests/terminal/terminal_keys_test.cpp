// Terminal key input: byte sequences in, set 1 bytes out (legacy terminals
// with taps, and the kitty protocol), and the key sender against a modelled
// program whose key passes it is told of.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/key_sender.h"
#include "support/allocations.h"

namespace {

constexpr uint64_t Ms = 1000000ull;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char text[4];
  for (uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

// Feeds the bytes, lets the input go quiet, then lets key passes end (one
// every two ticks) until no key waits any more.
std::string Translate(const std::string& input, bool kitty) {
  KeyParser parser;
  KeySender sender;
  parser.SetKittyMode(kitty);
  std::vector<TermKeyEvent> events;
  parser.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), events);
  parser.Flush(events);
  std::vector<uint8_t> out;
  uint32_t tick = 100;
  sender.HandlerChanged(true, tick, out);
  sender.PassEnded(tick, out);
  for (const auto& e : events) sender.OnTermEvent(e, tick, out);
  for (int step = 0; step < 1000 && sender.Waiting(); ++step) {
    tick += 2;
    sender.TickMoved(tick, out);
    sender.PassEnded(tick, out);
  }
  EXPECT_FALSE(sender.Waiting()) << "a key still waits";
  return Hex(out);
}

struct Case {
  const char* what;
  const char* input;
  const char* set1;
};

// Terminals without release events: each key goes down with its modifiers
// and comes up again by itself.
const Case legacyCases[] = {
    {"Up", "\x1b[A", "E0 48 E0 C8"},
    {"Up, application cursor mode", "\x1bOA", "E0 48 E0 C8"},
    {"Ctrl+Up", "\x1b[1;5A", "1D E0 48 E0 C8 9D"},
    {"Ctrl+Down", "\x1b[1;5B", "1D E0 50 E0 D0 9D"},
    {"Alt+Down", "\x1b[1;3B", "38 E0 50 E0 D0 B8"},
    {"Alt+Left, ESC prefix", "\x1b\x1b[D", "38 E0 4B E0 CB B8"},
    {"Ctrl+Alt+Right", "\x1b[1;7C", "1D 38 E0 4D E0 CD B8 9D"},
    {"Shift+Right", "\x1b[1;2C", "2A E0 4D E0 CD AA"},
    {"F1", "\x1bOP", "3B BB"},
    {"F2", "\x1bOQ", "3C BC"},
    {"F3", "\x1bOR", "3D BD"},
    {"F4", "\x1bOS", "3E BE"},
    {"F1, VT220 form", "\x1b[11~", "3B BB"},
    {"F1, Linux console", "\x1b[[A", "3B BB"},
    {"F5", "\x1b[15~", "3F BF"},
    {"F6", "\x1b[17~", "40 C0"},
    {"F7", "\x1b[18~", "41 C1"},
    {"F8", "\x1b[19~", "42 C2"},
    {"F9", "\x1b[20~", "43 C3"},
    {"F10", "\x1b[21~", "44 C4"},
    {"F11", "\x1b[23~", "57 D7"},
    {"F12", "\x1b[24~", "58 D8"},
    {"Ctrl+F12", "\x1b[24;5~", "1D 58 D8 9D"},
    {"PgUp", "\x1b[5~", "E0 49 E0 C9"},
    {"PgDn", "\x1b[6~", "E0 51 E0 D1"},
    {"Ctrl+PgUp", "\x1b[5;5~", "1D E0 49 E0 C9 9D"},
    {"Home", "\x1b[H", "E0 47 E0 C7"},
    {"Home, VT220 form", "\x1b[1~", "E0 47 E0 C7"},
    {"End", "\x1b[F", "E0 4F E0 CF"},
    {"End, VT220 form", "\x1b[4~", "E0 4F E0 CF"},
    {"Alt+L", "\x1bl", "38 26 A6 B8"},
    {"Alt+M", "\x1bm", "38 32 B2 B8"},
    {"Alt+Shift+L", "\x1bL", "38 2A 26 A6 AA B8"},
    {"Ctrl+Alt+Del", "\x1b[3;7~", "1D 38 E0 53 E0 D3 B8 9D"},
    {"Ctrl+Alt+Del, ESC prefix and Ctrl+Del", "\x1b\x1b[3;5~", "1D 38 E0 53 E0 D3 B8 9D"},
    {"Esc alone", "\x1b", "01 81"},
    {"a second Esc waiting behind the first", "\x1b\x1b", "01 81 01 81"},
    {"key left of 1", "`", "29 A9"},
    {"tilde is Shift and the same key", "~", "2A 29 A9 AA"},
    {"comma", ",", "33 B3"},
    {"full stop", ".", "34 B4"},
    {"f", "f", "21 A1"},
    {"F with Shift", "F", "2A 21 A1 AA"},
    {"Enter", "\r", "1C 9C"},
    {"Tab", "\t", "0F 8F"},
    {"Backspace", "\x7f", "0E 8E"},
    {"Space", " ", "39 B9"},
    {"Ctrl+C is a key, not a signal", "\x03", "1D 2E AE 9D"},
    {"Shift+Tab", "\x1b[Z", "2A 0F 8F AA"},
    {"backslash", "\\", "2B AB"},
    {"device attributes reply", "\x1b[?1;2c", ""},
    {"paste markers", "\x1b[200~\x1b[201~", ""},
    {"mouse report", "\x1b[<0;10;5M", ""},
    {"non-ASCII character", "\xc3\xa9", ""},
};

// The kitty protocol reports presses, repeats and releases itself.
const Case kittyCases[] = {
    {"Esc", "\x1b[27u\x1b[27;1:3u", "01 81"},
    {"Ctrl+Alt+Del with modifier key events", "\x1b[57442;5u\x1b[57443;7u\x1b[3;7~\x1b[3;7:3~\x1b[57443;5:3u\x1b[57442;1:3u",
     "1D 38 E0 53 E0 D3 B8 9D"},
    {"Ctrl+Alt+Del without modifier key events", "\x1b[3;7~\x1b[3;7:3~", "1D 38 E0 53 E0 D3 B8 9D"},
    {"Ctrl+Up", "\x1b[1;5A\x1b[1;5:3A", "1D E0 48 E0 C8 9D"},
    {"Alt+Right", "\x1b[1;3C\x1b[1;3:3C", "38 E0 4D E0 CD B8"},
    {"Up pressed, repeated, released", "\x1b[A\x1b[1;1:2A\x1b[1;1:3A", "E0 48 E0 48 E0 C8"},
    {"F1", "\x1b[P\x1b[1;1:3P", "3B BB"},
    {"F3", "\x1b[13~\x1b[13;1:3~", "3D BD"},
    {"F12", "\x1b[24~\x1b[24;1:3~", "58 D8"},
    {"PgDn", "\x1b[6~\x1b[6;1:3~", "E0 51 E0 D1"},
    {"End", "\x1b[F\x1b[1;1:3F", "E0 4F E0 CF"},
    {"Alt+L", "\x1b[108;3u\x1b[108;3:3u", "38 26 A6 B8"},
    {"Alt+M", "\x1b[109;3u\x1b[109;3:3u", "38 32 B2 B8"},
    {"key left of 1", "\x1b[96u\x1b[96;1:3u", "29 A9"},
    {"comma", "\x1b[44u\x1b[44;1:3u", "33 B3"},
    {"full stop", "\x1b[46u\x1b[46;1:3u", "34 B4"},
    {"Shift+A", "\x1b[97;2u\x1b[97;2:3u", "2A 1E 9E AA"},
    {"right Ctrl", "\x1b[57448;5u\x1b[57448;1:3u", "E0 1D E0 9D"},
    {"keypad 0", "\x1b[57399u\x1b[57399;1:3u", "52 D2"},
    {"a key down until its release", "\x1b[102u", "21"},
    {"plain text still gets a made-up release", "a", "1E 9E"},
    {"flags reply", "\x1b[?11u", ""},
};

TEST(TerminalKeys, LegacySequencesGiveSet1Bytes) {
  for (const auto& c : legacyCases) EXPECT_EQ(Translate(c.input, false), c.set1) << c.what;
}

TEST(TerminalKeys, KittyEventsGiveSet1Bytes) {
  for (const auto& c : kittyCases) EXPECT_EQ(Translate(c.input, true), c.set1) << c.what;
}

TEST(TerminalKeys, EscWaitsForTheRestOfASequence) {
  KeyParser parser;
  std::vector<TermKeyEvent> events;
  parser.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, events);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(parser.Pending());
  parser.Feed(reinterpret_cast<const uint8_t*>("[1;5"), 4, events);
  EXPECT_TRUE(events.empty());
  parser.Feed(reinterpret_cast<const uint8_t*>("D"), 1, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key.make, 0x4B);
  EXPECT_EQ(events[0].mods, ModCtrl);
  EXPECT_FALSE(parser.Pending());
}

TEST(TerminalKeys, QueryRepliesAreRecorded) {
  KeyParser parser;
  std::vector<TermKeyEvent> events;
  std::string reply = "\x1b[?15u\x1b[?62;22c";
  parser.Feed(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), events);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(parser.kittyFlagsReply, 15);
  EXPECT_TRUE(parser.deviceAttributesSeen);
}

// ---- key passes of a modelled program ------------------------------------

// The program's side: keyDown as its handler keeps it, and the main loop's
// key pass, which starts when the last byte was a make code and the tick
// count is two past the last snapshot, tests the keys (at its start or at
// its end), lasts a while, and takes its snapshot at its end, which the
// sender is told.
struct Program {
  uint8_t keyDown[256] = {};
  bool keyEvent = false;
  bool prefix = false;
  uint32_t snapshot = 0;
  int passesSeeing[256] = {};
  std::vector<int> seenOrder;  // the keys each pass saw down, pass after pass
  uint64_t passMs = 0;         // how long a pass takes
  bool testAtEnd = false;
  bool inPass = false;
  uint64_t passEnds = 0;

  void Receive(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      if (b == 0xE0) {
        prefix = true;
        keyEvent = false;
        continue;
      }
      int index = (b & 0x7F) | (prefix ? 0x80 : 0);
      keyDown[index] = b < 0x80;
      keyEvent = b < 0x80;
      prefix = false;
    }
  }
  void Test() {
    for (int i = 0; i < 256; ++i) {
      if (!keyDown[i] || i == 0x1D || i == 0x38 || i == 0x2A) continue;
      ++passesSeeing[i];
      seenOrder.push_back(i);
    }
  }
};

constexpr uint64_t TickMs = 55;

struct KeyRun {
  KeySender sender;
  Program program;
  uint64_t phaseMs = 0;
  uint64_t nowMs = 0;
  bool installed = false;
  uint32_t lastTick = 0;
  uint32_t Tick() const { return uint32_t(1000 + (nowMs + phaseMs) / TickMs); }

  template <typename Fn>
  void Source(Fn fn) {
    std::vector<uint8_t> out;
    fn(out);
    program.Receive(out);
  }
  void Install() {
    installed = true;
    program.snapshot = Tick();
    Source([&](std::vector<uint8_t>& out) {
      sender.HandlerChanged(true, Tick(), out);
      sender.PassEnded(Tick(), out);
    });
  }
  void Type(const char* bytes, bool kitty = false) {
    KeyParser parser;
    parser.SetKittyMode(kitty);
    std::vector<TermKeyEvent> events;
    parser.Feed(reinterpret_cast<const uint8_t*>(bytes), std::char_traits<char>::length(bytes), events);
    parser.Flush(events);
    Source([&](std::vector<uint8_t>& out) {
      for (const auto& e : events) sender.OnTermEvent(e, Tick(), out);
    });
  }
  void Tap(KeyChord chord) {
    Source([&](std::vector<uint8_t>& out) { sender.Tap(chord, Tick(), out); });
  }
  // 1 ms steps: the ticks, then the main loop's look at its gate.
  void RunFor(uint64_t millis) {
    for (uint64_t m = 0; m < millis; ++m) {
      ++nowMs;
      if (Tick() != lastTick) {
        lastTick = Tick();
        Source([&](std::vector<uint8_t>& out) { sender.TickMoved(Tick(), out); });
      }
      if (!installed) continue;
      Program& p = program;
      if (p.inPass && nowMs >= p.passEnds) {
        if (p.testAtEnd) p.Test();
        p.inPass = false;
        p.snapshot = Tick();
        Source([&](std::vector<uint8_t>& out) { sender.PassEnded(Tick(), out); });
      } else if (!p.inPass && p.keyEvent && (Tick() > p.snapshot + 1)) {
        if (!p.testAtEnd) p.Test();
        p.inPass = true;
        p.passEnds = nowMs + p.passMs;
      }
    }
  }
};

const KeyCode F = {0x21, false, false}, G = {0x22, false, false}, Space = {0x39, false, false};
const KeyCode Up = {0x48, true, false}, Ctrl = {0x1D, false, false};

TEST(KeySender, ATapActsExactlyOnceWhateverThePhase) {
  // A first tap after a long quiet time, or a second tap at any distance
  // from the first; the taps come at any point of a tick, into passes that
  // test at their start or at their end.
  for (bool atEnd : {false, true}) {
    for (int gapMs : {-1, 0, 20, 40, 60, 90, 120, 170, 250}) {
      for (uint64_t phase = 0; phase < TickMs; phase += 7) {
        KeyRun run{.phaseMs = phase};
        run.program.testAtEnd = atEnd;
        run.program.passMs = 2;
        run.Install();
        run.RunFor(500);
        if (gapMs >= 0) {
          run.Type("g");
          run.RunFor(uint64_t(gapMs));
        }
        run.Type("f");
        run.RunFor(400);
        std::string where = "gap " + std::to_string(gapMs) + " ms, phase " + std::to_string(phase);
        EXPECT_EQ(run.program.passesSeeing[0x21], 1) << where;
        if (gapMs >= 0) {
          EXPECT_EQ(run.program.passesSeeing[0x22], 1) << where;
        }
        EXPECT_EQ(run.program.keyDown[0x21], 0);
        EXPECT_FALSE(run.sender.Waiting());
      }
    }
  }
}

struct Burst {
  const char* what;
  int taps;
  uint64_t spacingMs;
  uint64_t passMs;    // a long one: a calculation
  int firstAfterMs;   // -1: before the program's handler goes in
};

const Burst bursts[] = {
    {"one tap", 1, 0, 2, 300},
    {"five taps 20 ms apart", 5, 20, 2, 300},
    {"five taps 50 ms apart", 5, 50, 2, 300},
    {"five taps 100 ms apart", 5, 100, 2, 300},
    {"before the program reads keys", 4, 20, 2, -1},
    {"during a calculation of 700 ms", 4, 50, 700, 300},
};

TEST(KeySender, TapsActOnceEachInOrderEachInAPassOfItsOwn) {
  for (const auto& b : bursts) {
    for (uint64_t phase = 0; phase < TickMs; phase += 13) {
      KeyRun run{.phaseMs = phase};
      run.program.passMs = b.passMs;
      run.program.testAtEnd = b.passMs > 100;
      if (b.firstAfterMs >= 0) {
        run.Install();
        run.RunFor(uint64_t(b.firstAfterMs));
        if (b.passMs > 100) {
          run.Tap({G});  // starts the long pass; the burst comes while it runs
          run.RunFor(30);
        }
      }
      for (int i = 0; i < b.taps; ++i) {
        run.Tap({i % 2 ? F : Space});
        run.RunFor(b.spacingMs);
      }
      if (b.firstAfterMs < 0) {
        run.RunFor(200);
        run.Install();
      }
      run.RunFor(b.passMs > 100 ? 6000 : 2000);
      std::string where = std::string(b.what) + ", phase " + std::to_string(phase);
      EXPECT_EQ(run.program.passesSeeing[0x39], (b.taps + 1) / 2) << where;
      EXPECT_EQ(run.program.passesSeeing[0x21], b.taps / 2) << where;
      std::vector<int> order;
      for (int k : run.program.seenOrder)
        if (k != 0x22) order.push_back(k);
      for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i % 2 ? 0x21 : 0x39) << where << ", pass " << i;
      EXPECT_EQ(run.sender.Dropped(), 0u) << where;
    }
  }
}

TEST(KeySender, AFloodKeepsTheNewestTapsAndCountsTheRest) {
  KeyRun run;
  run.program.passMs = 2;
  run.Install();
  run.RunFor(200);
  for (int i = 0; i < 40; ++i) run.Tap({Space});
  run.Tap({F});
  run.RunFor(1100);
  EXPECT_EQ(run.program.passesSeeing[0x21], 1) << "the last tap acts within about a second";
  EXPECT_EQ(run.program.passesSeeing[0x39], int(MaxWaitingTaps));
  EXPECT_EQ(run.sender.Dropped(), 41u - MaxWaitingTaps - 1);
}

TEST(KeySender, ARawChordHeldAroundATapActsWithIt) {
  // The README's example: down Ctrl, tap Up, up Ctrl, 100 ms apart.
  for (uint64_t phase = 0; phase < TickMs; phase += 11) {
    KeyRun run{.phaseMs = phase};
    run.program.passMs = 2;
    run.Install();
    run.RunFor(300);
    run.Source([&](std::vector<uint8_t>& out) { run.sender.Down({Ctrl}, run.Tick(), out); });
    run.RunFor(100);
    run.Tap({Up});
    run.RunFor(100);
    run.Source([&](std::vector<uint8_t>& out) { run.sender.Up({Ctrl}, run.Tick(), out); });
    run.RunFor(400);
    EXPECT_EQ(run.program.passesSeeing[0xC8], 1) << "phase " << phase;
    EXPECT_EQ(run.program.keyDown[0x1D], 0) << "phase " << phase;
  }
}

TEST(KeySender, ARealKeyReleasedBeforeAnyPassWaitsForOne) {
  for (uint64_t phase = 0; phase < TickMs; phase += 7) {
    KeyRun run{.phaseMs = phase};
    run.program.passMs = 2;
    run.Install();
    run.RunFor(300);
    run.Type("\x1b[102u", true);  // f down
    run.RunFor(3);
    run.Type("\x1b[102;1:3u", true);  // and up again
    run.RunFor(300);
    EXPECT_EQ(run.program.passesSeeing[0x21], 1) << "phase " << phase;
    EXPECT_EQ(run.program.keyDown[0x21], 0);
  }
}

TEST(KeySender, AHeldRealKeyRepeatsAboutNineTimesASecond) {
  KeyRun run{.phaseMs = 11};
  run.program.passMs = 2;
  run.Install();
  run.RunFor(300);
  run.Type("\x1b[1;5A", true);  // Ctrl+Up, the terminal's repeats after 500 ms, 30 a second for 1 s
  run.RunFor(500);
  for (int r = 0; r < 30; ++r) {
    run.Type("\x1b[1;5:2A", true);
    run.RunFor(33);
  }
  run.Type("\x1b[1;5:3A", true);
  run.RunFor(300);
  int passes = run.program.passesSeeing[0xC8];
  EXPECT_GE(passes, 12);
  EXPECT_LE(passes, 16);
  EXPECT_EQ(run.program.keyDown[0xC8], 0);
  EXPECT_EQ(run.program.keyDown[0x1D], 0) << "Ctrl stays down after the key";
}

TEST(KeySender, ADialogTakesTheWaitingTapsAtOnce) {
  // A pass opens a dialog: the program's handler goes out, the BIOS reads
  // the keys; the tap that opened it comes up, those behind it go as they are.
  KeyRun run;
  run.program.passMs = 2;
  run.Install();
  run.RunFor(300);
  run.Tap({{0x38, false, false}, {0x32, false, false}});  // Alt+M
  run.Tap({{0x1C, false, false}});                        // Enter
  std::vector<uint8_t> out;
  for (int ms = 0; ms < 200 && run.program.passesSeeing[0x32] == 0; ++ms) run.RunFor(1);
  run.installed = false;  // in the pass: the dialog
  run.sender.HandlerChanged(false, run.Tick(), out);
  EXPECT_EQ(Hex(out), "B2 B8 1C 9C");
  out.clear();
  run.sender.Tap({Space}, run.Tick(), out);
  EXPECT_EQ(Hex(out), "39 B9") << "a tap while the BIOS reads the keys";
  EXPECT_FALSE(run.sender.Waiting());
}

// The program's key passes reach the sender on the main loop at real-time
// priority: with taps of every kind, raw events and real releases waiting,
// the passes, the ticks and a dialog's handler change neither allocate nor
// free (the caller's byte buffer keeps its room).
TEST(KeySender, KeyPassesNeitherAllocateNorFree) {
  if (!CountsAllocations()) GTEST_SKIP() << "counts allocations through the sanitizer's hooks";
  const KeyCode Alt = {0x38, false, false}, M = {0x32, false, false}, Pause = {0x45, false, true};
  KeySender sender;
  KeyParser parser;
  parser.SetKittyMode(true);
  std::vector<TermKeyEvent> events;
  std::string real = "\x1b[102u\x1b[102;1:3u\x1b[1;5A\x1b[1;5:3A";  // f and Ctrl+Up pressed and released
  parser.Feed(reinterpret_cast<const uint8_t*>(real.data()), real.size(), events);
  KeyBytes out;
  out.reserve(4096);
  uint32_t tick = 100;
  int made = 0;
  auto counted = [&](auto fn) { made += AllocationsAndReleasesOf(fn); };
  sender.HandlerChanged(true, tick, out);
  sender.PassEnded(tick, out);
  for (int round = 0; round < 3; ++round) {
    sender.Tap({Alt, M}, tick, out);
    sender.Tap({Pause}, tick, out);
    sender.Down({Ctrl}, tick, out);
    sender.Tap({Up}, tick, out);
    sender.Up({Ctrl}, tick, out);
    for (int i = 0; i < 12; ++i) sender.Tap({i % 2 ? F : Space}, tick, out, true);
    for (const auto& e : events) sender.OnTermEvent(e, tick, out);
    for (int step = 0; step < 100 && sender.Waiting(); ++step) {
      tick += 2;
      out.clear();
      counted([&] { sender.TickMoved(tick, out); });
      counted([&] { sender.PassEnded(tick, out); });
      if (step == 3 && round == 1) {  // a dialog, and back
        counted([&] { sender.HandlerChanged(false, tick, out); });
        counted([&] { sender.HandlerChanged(true, tick, out); });
        counted([&] { sender.PassEnded(tick, out); });
      }
    }
    EXPECT_FALSE(sender.Waiting()) << "round " << round;
  }
  EXPECT_EQ(made, 0);
}

// Raw events wait in a queue of fixed room; before the program reads keys
// a longer run of them keeps the newest and counts the rest.
TEST(KeySender, AFullQueueOfRawEventsKeepsTheNewest) {
  KeySender sender;
  KeyBytes out;
  for (uint8_t make = 0x02; make < 0x02 + MaxQueuedItems + 6; ++make) sender.Down({{make, false, false}}, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(sender.Dropped(), 6u);
  sender.HandlerChanged(true, 0, out);
  sender.PassEnded(0, out);
  sender.TickMoved(2, out);
  ASSERT_EQ(out.size(), MaxQueuedItems);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 0x02 + 6 + i) << "byte " << i;
}

TEST(KeySender, ReleaseAllBreaksEveryKeyStillDown) {
  KeyParser parser;
  KeySender sender;
  parser.SetKittyMode(true);
  std::vector<TermKeyEvent> events;
  std::string input = "\x1b[57441;2u\x1b[97;2u\x1b[1;2A";  // Shift, A and Up held
  parser.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), events);
  std::vector<uint8_t> out;
  sender.HandlerChanged(true, 0, out);
  sender.PassEnded(0, out);
  for (const auto& e : events) sender.OnTermEvent(e, 0, out);
  out.clear();
  sender.ReleaseAll(out);
  EXPECT_EQ(Hex(out), "9E E0 C8 AA");
}

}  // namespace
