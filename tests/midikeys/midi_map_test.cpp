// The MIDI map: the default map, rules with value tests, and bad lines
// refused with their line number.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/midi_map.h"
#include "support/test_machine.h"

namespace {

// The key names a message taps under the map, by make code.
std::vector<int> Keys(const MidiMap& map, MidiMessage m) {
  // MidiMapKeys takes the list to fill as its last argument, so each call starts with a fresh one
  // and a message that matches no rule comes back as an empty vector.
  std::vector<MidiTap> taps;
  MidiMapKeys(map, m, taps);
  std::vector<int> makes;
  // One int holds the whole tap: the make code in the low eight bits, the grey flag at bit 8, the
  // modifiers from bit 9 up. Comparing with a bare make code such as 0x3B therefore also checks
  // that the key is not grey and has no modifier.
  for (const auto& t : taps) makes.push_back(t.key.make | (t.key.grey ? 0x100 : 0) | (t.mods << 9));
  return makes;
}

// Plain make codes without the grey or modifier bits that Keys packs above them. F11 and F12 do
// not follow F10: counting on from F1 would give 0x45 for F11, not 0x57.
constexpr int F1 = 0x3B, F2 = 0x3C, F10 = 0x44, F11 = 0x57, F12 = 0x58, Space = 0x39, Enter = 0x1C, KeyF = 0x21;

TEST(MidiMap, DefaultMapSelectsPresetsByProgramChangeOnAnyChannel) {
  MidiMap map = DefaultMidiMap();
  // The high half of the status byte is the message kind and the low half the channel, counted
  // from 0, so 0xC9 below is a program change on channel 10. The last field is 0 because a program
  // change has one data byte.
  EXPECT_EQ(Keys(map, {0xC0, 0, 0}), std::vector<int>{F1});
  EXPECT_EQ(Keys(map, {0xC0, 1, 0}), std::vector<int>{F2});
  EXPECT_EQ(Keys(map, {0xC9, 9, 0}), std::vector<int>{F10});
  EXPECT_EQ(Keys(map, {0xCF, 10, 0}), std::vector<int>{F11});
  EXPECT_EQ(Keys(map, {0xC5, 11, 0}), std::vector<int>{F12});
  // Twelve is the first program past the map, whose programs run from 0 to 11.
  EXPECT_TRUE(Keys(map, {0xC0, 12, 0}).empty()) << "other programs are ignored";
  // Number 0 again, which is F1 as a program, but sent as a control change and then as a note on:
  // the kind must match as well as the number.
  EXPECT_TRUE(Keys(map, {0xB0, 0, 127}).empty());
  EXPECT_TRUE(Keys(map, {0x90, 0, 100}).empty());
}

TEST(MidiMap, RulesWithValueTests) {
  MidiMap map;
  std::string error;
  // The comment line, the blank line and the comment behind a rule must add no rule and cause no
  // error. The lower-case f11 shows that key names are matched without regard to case.
  ASSERT_TRUE(ParseMidiMap("# foot switches\n"
                           "cc 80 >=64 tap Space\n"
                           "\n"
                           "cc 81 >=64 tap Enter\n"
                           "note 36 tap F1\n"
                           "pc 12 tap F\n"
                           "cc 7 =0 tap F2   # a comment after the rule\n"
                           "cc 7 <10 tap F12\n"
                           "note 40 >100 tap f11\n",
                           map, error))
      << error;
  EXPECT_EQ(Keys(map, {0xB0, 80, 127}), std::vector<int>{Space});
  // Two limits at once: 64 is the lowest value that passes >=64, and 0xB3 is channel 4, which a
  // rule without ch accepts.
  EXPECT_EQ(Keys(map, {0xB3, 80, 64}), std::vector<int>{Space});
  EXPECT_TRUE(Keys(map, {0xB0, 80, 63}).empty()) << "the pedal let go";
  EXPECT_EQ(Keys(map, {0xB0, 81, 100}), std::vector<int>{Enter});
  EXPECT_EQ(Keys(map, {0x90, 36, 1}), std::vector<int>{F1});
  EXPECT_TRUE(Keys(map, {0x90, 36, 0}).empty()) << "a note on of velocity 0 is a note off";
  EXPECT_TRUE(Keys(map, {0x80, 36, 64}).empty()) << "a note off";
  EXPECT_EQ(Keys(map, {0xC0, 12, 0}), std::vector<int>{KeyF});
  EXPECT_TRUE(Keys(map, {0xC0, 0, 0}).empty()) << "a map file replaces the default map";
  EXPECT_EQ(Keys(map, {0xB0, 7, 0}), (std::vector<int>{F2, F12})) << "every rule that matches, in file order";
  // Value 9 passes <10 but not =0, so one of the two rules for controller 7 is left. Value 10 then
  // fails both, as < leaves out its own limit.
  EXPECT_EQ(Keys(map, {0xB0, 7, 9}), std::vector<int>{F12});
  EXPECT_TRUE(Keys(map, {0xB0, 7, 10}).empty());
  EXPECT_EQ(Keys(map, {0x90, 40, 101}), std::vector<int>{F11});
  EXPECT_TRUE(Keys(map, {0x90, 40, 100}).empty());
}

TEST(MidiMap, ARuleWithAChannelCountsThatChannelOnly) {
  MidiMap map;
  std::string error;
  ASSERT_TRUE(ParseMidiMap("ch 1 cc 80 >=64 tap Space\nch 16 cc 80 >=64 tap Enter\ncc 81 tap F1\n", map, error)) << error;
  // Channels count from 1 in the map text but from 0 in the status byte: ch 1 is 0xB0 and ch 16 is
  // 0xBF.
  EXPECT_EQ(Keys(map, {0xB0, 80, 127}), std::vector<int>{Space});
  EXPECT_EQ(Keys(map, {0xBF, 80, 127}), std::vector<int>{Enter});
  EXPECT_TRUE(Keys(map, {0xB1, 80, 127}).empty()) << "channel 2: neither rule";
  // The value here is 0: a cc rule without a value test also taps when the controller goes back to
  // 0.
  EXPECT_EQ(Keys(map, {0xB7, 81, 0}), std::vector<int>{F1}) << "no channel: any";
}

TEST(MidiMap, ChordsTapTheirKeyWithItsModifiers) {
  MidiMap map;
  std::string error;
  // These tests look at the parsed rules themselves, so the key, its grey flag and its modifiers
  // are each checked apart.
  ASSERT_TRUE(ParseMidiMap("pc 20 tap Alt+M\npc 21 tap ctrl+alt+del\npc 22 tap Shift+Ctrl\n", map, error)) << error;
  ASSERT_EQ(map.rules.size(), 3u);
  EXPECT_EQ(map.rules[0].key.make, 0x32);
  EXPECT_EQ(map.rules[0].mods, ModAlt);
  EXPECT_EQ(map.rules[1].key.make, 0x53);
  // Make code 0x53 is shared with the Del of the number pad; only the grey flag tells the two
  // apart.
  EXPECT_TRUE(map.rules[1].key.grey);
  EXPECT_EQ(map.rules[1].mods, ModCtrl | ModAlt);
  EXPECT_EQ(map.rules[2].key.make, 0x1D) << "modifiers alone: the last is the key";
  // Ctrl became the key, so it must not stay among the modifiers too; only Shift is left there.
  EXPECT_EQ(map.rules[2].mods, ModShift);
}

TEST(MidiMap, TheDefaultMapTextParsesToTheDefaultMap) {
  MidiMap map;
  std::string error;
  ASSERT_TRUE(ParseMidiMap(DefaultMidiMapText(), map, error)) << error;
  EXPECT_EQ(map.rules.size(), 12u);
  // Each of the first two lines has 12 characters with its line end, so 26 characters take in both
  // and the "pc" of the third.
  EXPECT_EQ(DefaultMidiMapText().substr(0, 26), "pc 0 tap F1\npc 1 tap F2\npc");
}

// The text is a whole map file, possibly of several lines, and the error is compared in full, so a
// change of wording in the parser must be made here too.
struct BadLine {
  const char* text;
  const char* error;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const BadLine& c, std::ostream* os) { *os << CaseName(c.text); }

class MidiMapRefuses : public testing::TestWithParam<BadLine> {};

TEST_P(MidiMapRefuses, WithTheLineNumber) {
  MidiMap map;
  std::string error;
  EXPECT_FALSE(ParseMidiMap(GetParam().text, map, error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_TRUE(map.rules.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadLines, MidiMapRefuses,
    testing::Values(
        BadLine{"pc 0 tap F1\nsysex 1 tap F2\n", "line 2: expected pc, cc or note, found \"sysex\""},
        BadLine{"# x\n\ncc 128 tap Space\n", "line 3: expected a number from 0 to 127 after cc, found \"128\""},
        BadLine{"cc -1 tap Space\n", "line 1: expected a number from 0 to 127 after cc, found \"-1\""},
        BadLine{"cc 80 >=\n", "line 1: bad value test \">=\" (>=V, <=V, >V, <V or =V, V from 0 to 127)"},
        BadLine{"cc 80 >127 tap Space\n", "line 1: bad value test \">127\" (>=V, <=V, >V, <V or =V, V from 0 to 127)"},
        BadLine{"note 36 <1 tap F1\n", "line 1: bad value test \"<1\" (>=V, <=V, >V, <V or =V, V from 0 to 127)"},
        BadLine{"pc 3 >=1 tap F1\n", "line 1: a program change has no value to test"},
        BadLine{"pc 3 press F1\n", "line 1: expected tap, found \"press\""},
        BadLine{"pc 3\n", "line 1: expected tap, found \"\""},
        BadLine{"pc 3 tap Hyper\n", "line 1: unknown key \"Hyper\" (the key names are listed in the README)"},
        BadLine{"pc 3 tap Alt+Hyper\n", "line 1: unknown key \"Hyper\" (the key names are listed in the README)"},
        BadLine{"pc 3 tap A+B\n", "line 1: \"A+B\": a tap is one key, with Shift, Ctrl or Alt before it"},
        BadLine{"pc 3 tap M+Alt\n", "line 1: \"M+Alt\": a tap is one key, with Shift, Ctrl or Alt before it"},
        BadLine{"pc 3 tap Pause\n", "line 1: Pause cannot be tapped: it would hold the program until the next key"},
        BadLine{"pc 3 tap F1 F2\n", "line 1: unexpected \"F2\""},
        BadLine{"ch 0 pc 3 tap F1\n", "line 1: expected a channel from 1 to 16 after ch, found \"0\""},
        BadLine{"ch 17 pc 3 tap F1\n", "line 1: expected a channel from 1 to 16 after ch, found \"17\""},
        BadLine{"ch\n", "line 1: expected a channel from 1 to 16 after ch, found \"\""},
        BadLine{"ch 2 tap F1\n", "line 1: expected pc, cc or note, found \"tap\""},
        BadLine{"pc 3 tap xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n",
                "line 1: unknown key \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (41 characters) (the key names are listed in the README)"}),
    [](const testing::TestParamInfo<BadLine>& info) { return CaseName(info.param.text); });

}  // namespace
