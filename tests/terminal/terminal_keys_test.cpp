// Terminal key input: byte sequences in, set 1 bytes out (legacy terminals
// with made-up releases, and the kitty protocol), and the made-up releases
// against the key-command gate of the main loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/key_sender.h"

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

// Feeds the bytes, lets the input go quiet, then lets time run (5 ms steps,
// a tick every 55 ms) until no made-up release is left to come.
std::string Translate(const std::string& input, bool kitty) {
  KeyParser parser;
  KeySender sender;
  parser.SetKittyMode(kitty);
  std::vector<TermKeyEvent> events;
  parser.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), events);
  parser.Flush(events);
  std::vector<uint8_t> out;
  uint64_t now = 1000 * Ms;
  uint32_t tick = 100;
  for (const auto& e : events) sender.OnEvent(e, now, tick, out);
  for (int step = 0; step < 1000 && sender.Holding(); ++step) {
    now += 5 * Ms;
    tick = uint32_t(100 + (now - 1000 * Ms) / TickNanos);
    sender.OnTime(now, tick, out);
  }
  EXPECT_FALSE(sender.Holding()) << "a made-up release never came";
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
    {"a second Esc while the first is down repeats it", "\x1b\x1b", "01 01 81"},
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

// ---- made-up releases against the main loop's gate -------------------------

// The program's side: keyDown as its handler keeps it, and the pass of the
// key commands, which runs when the last byte was a make code and the tick
// count is two past the last pass.
struct GateModel {
  uint8_t keyDown[256] = {};
  bool keyEvent = false;
  bool prefix = false;
  uint32_t snapshot = 0;
  int passesSeeing[256] = {};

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
  void MaybePass(uint32_t tick) {
    if (!keyEvent || !(tick > snapshot + 1 || tick < snapshot)) return;
    for (int i = 0; i < 256; ++i)
      if (keyDown[i]) ++passesSeeing[i];
    snapshot = tick;
  }
};

struct KeyRun {
  KeyParser parser;
  KeySender sender;
  GateModel machine;
  uint64_t phase;
  uint64_t now = 0;
  uint32_t Tick() const { return uint32_t(1000 + (now + phase) / TickNanos); }

  void Type(const char* bytes) {
    std::vector<TermKeyEvent> events;
    parser.Feed(reinterpret_cast<const uint8_t*>(bytes), std::char_traits<char>::length(bytes), events);
    parser.Flush(events);
    std::vector<uint8_t> out;
    for (const auto& e : events) sender.OnEvent(e, now, Tick(), out);
    machine.Receive(out);
    machine.MaybePass(Tick());
  }
  // Runs 1 ms steps: the main loop looks every step, the key reader every 5 ms.
  void RunFor(uint64_t millis) {
    for (uint64_t m = 0; m < millis; ++m) {
      now += Ms;
      machine.MaybePass(Tick());
      if ((now / Ms) % 5 == 0) {
        std::vector<uint8_t> out;
        sender.OnTime(now, Tick(), out);
        machine.Receive(out);
      }
    }
  }
};

TEST(TerminalKeys, ATapActsExactlyOnceWhateverThePhase) {
  // A first tap after a long quiet time, or a second tap at any distance
  // from the first; the taps come at any point of a tick.
  for (int gapMs : {-1, 0, 20, 40, 60, 90, 120, 170, 250}) {
    for (uint64_t phase = 0; phase < TickNanos; phase += 7 * Ms) {
      KeyRun run{.phase = phase};
      run.now = 10 * TickNanos;
      if (gapMs >= 0) {
        run.Type("g");
        run.RunFor(uint64_t(gapMs));
      }
      run.Type("f");
      run.RunFor(400);
      EXPECT_EQ(run.machine.passesSeeing[0x21], 1) << "gap " << gapMs << " ms, phase " << phase;
      if (gapMs >= 0) {
        EXPECT_EQ(run.machine.passesSeeing[0x22], 1) << "gap " << gapMs << " ms, phase " << phase;
      }
      EXPECT_EQ(run.machine.keyDown[0x21], 0);
      EXPECT_EQ(run.machine.keyDown[0x22], 0);
    }
  }
}

TEST(TerminalKeys, AFirstTapRightAfterTheStartSnapshotActsOnce) {
  // The program takes its first snapshot as its screen stage begins; the
  // sender is told, and a key typed at once still waits for the gate.
  for (int gapMs : {0, 20, 50, 90, 130}) {
    for (uint64_t phase = 0; phase < TickNanos; phase += 11 * Ms) {
      KeyRun run{.phase = phase};
      run.now = 10 * TickNanos;
      run.machine.snapshot = run.Tick();
      run.sender.NotePass(run.Tick());
      run.RunFor(uint64_t(gapMs));
      run.Type("\x1bOQ");
      run.RunFor(400);
      EXPECT_EQ(run.machine.passesSeeing[0x3C], 1) << "gap " << gapMs << " ms, phase " << phase;
    }
  }
}

TEST(TerminalKeys, TwoQuickTapsEachActOnce) {
  KeyRun run{.phase = 3 * Ms};
  run.Type("\x1bOQ");  // F2
  run.RunFor(30);
  run.Type("f");
  run.RunFor(400);
  EXPECT_EQ(run.machine.passesSeeing[0x3C], 1);
  EXPECT_EQ(run.machine.passesSeeing[0x21], 1);
}

TEST(TerminalKeys, AHeldKeyRepeatsAndStopsSoonAfterTheLastRepeat) {
  KeyRun run{.phase = 11 * Ms};
  run.Type("\x1b[1;5A");  // Ctrl+Up, then the terminal's repeats after 500 ms, 30 a second for 1 s
  run.RunFor(500);
  for (int r = 0; r < 30; ++r) {
    run.Type("\x1b[1;5A");
    run.RunFor(33);
  }
  int passes = run.machine.passesSeeing[0xC8];
  // One pass for the press, then about nine a second while the repeats come.
  EXPECT_GE(passes, 8);
  EXPECT_LE(passes, 12);
  run.RunFor(2 * TickNanos / Ms + 10);
  EXPECT_EQ(run.machine.keyDown[0xC8], 0);
  EXPECT_EQ(run.machine.keyDown[0x1D], 0) << "Ctrl stays down after the key";
  EXPECT_LE(run.machine.passesSeeing[0xC8], passes + 1);
}

TEST(TerminalKeys, OtherModifiersReleaseTheKeysHeldWithTheOldOnes) {
  KeyRun run{.phase = 0};
  run.Type("\x1b[1;5A");  // Ctrl+Up
  run.Type("\x1b[B");     // Down, no Ctrl
  EXPECT_EQ(run.machine.keyDown[0xC8], 0);
  EXPECT_EQ(run.machine.keyDown[0x1D], 0);
  EXPECT_EQ(run.machine.keyDown[0xD0], 1);
}

TEST(TerminalKeys, ReleaseAllBreaksEveryKeyStillDown) {
  KeyParser parser;
  KeySender sender;
  parser.SetKittyMode(true);
  std::vector<TermKeyEvent> events;
  std::string input = "\x1b[57441;2u\x1b[97;2u\x1b[1;2A";  // Shift, A and Up held
  parser.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), events);
  std::vector<uint8_t> out;
  for (const auto& e : events) sender.OnEvent(e, 0, 0, out);
  out.clear();
  sender.ReleaseAll(out);
  EXPECT_EQ(Hex(out), "9E E0 C8 AA");
}

}  // namespace
