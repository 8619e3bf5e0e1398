// The key-command pass: the step rules of parameter editing, the cursors,
// the mixer keys, the order within one pass, and the pace of a held key in
// virtual time.
#include <initializer_list>
#include <vector>

#include "console/console_fixture.h"
#include "platform/machine/clock.h"
#include "platform/machine/ports.h"
#include "shell/main_loop.h"
#include "textview/text_store.h"

namespace {

class KeyCommands : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    RedrawScreen();
  }

  uint16_t& Param(int row) { return params[currentPreset - 1].words[row - 1]; }

  // Mixer register writes of the port log: (register, value) pairs.
  std::vector<std::pair<uint8_t, uint8_t>> MixerWrites() {
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    std::vector<PortAccess> log = TakePortLog();
    for (size_t i = 0; i + 2 < log.size(); ++i)
      if (log[i].isWrite && log[i].port == 0x224 && log[i + 2].isWrite && log[i + 2].port == 0x225)
        writes.push_back({log[i].value, log[i + 2].value});
    return writes;
  }
};

TEST_F(KeyCommands, ParameterStepRules) {
  struct Case {
    int row;
    uint16_t before;
    std::vector<const char*> keys;
    uint16_t after;
  };
  const Case cases[] = {
      {6, 39500, {"PgUp"}, 40000},          // Period: a fast step past max stops at max
      {6, 38000, {"PgUp"}, 39000},
      {3, 60, {"PgDn"}, 10},                // Level 2: a fast step past min stops at min
      {3, 200, {"PgDn"}, 100},
      {9, 5, {"PgDn"}, 1},                  // below 0 counts as below min, no wrap-around
      {16, 65000, {"PgUp"}, 5000},          // no overflow: 65100 is above max
      {1, 0, {"Ctrl", "Up"}, 65535},        // switch rows toggle with any step
      {1, 65535, {"Ctrl", "Up"}, 65535},
      {1, 65535, {"Ctrl", "Down"}, 0},
      {5, 0, {"PgUp"}, 65535},
      {8, 65535, {"PgDn"}, 0},
      {12, 0, {"Home"}, 65535},
      {15, 65535, {"End"}, 0},
      {2, 8, {"Ctrl", "Up"}, 9},
      {2, 9, {"Ctrl", "Up"}, 9},            // at max: nothing
      {6, 39950, {"Ctrl", "Up"}, 40050},    // below max steps a whole step, no clamp after
      {3, 10, {"Ctrl", "Down"}, 10},        // at min: nothing
      {3, 15, {"Ctrl", "Down"}, 5},         // above min steps a whole step
      {17, 3, {"Home"}, 100},
      {10, 77, {"End"}, 1},
  };
  viewMode = ViewPresets;
  for (const Case& c : cases) {
    selectedParam = int8_t(c.row);
    Param(c.row) = c.before;
    for (const char* k : c.keys) PressKey(k);
    RunKeyCommands();
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) ReleaseKey(*it);
    EXPECT_EQ(Param(c.row), c.after) << "row " << c.row << " from " << c.before << " with " << c.keys.back();
    EXPECT_EQ(selectedParam, c.row) << "editing keeps the cursor";
  }
  EXPECT_EQ(RowText(17, 33, 37), "    1") << "the panel shows the last edit at the end of the pass";
}

TEST_F(KeyCommands, EditingNeedsThePresetsViewAndTouchesOnlyTheCurrentPreset) {
  selectedParam = 4;
  currentPreset = 3;
  Param(4) = 500;
  viewMode = ViewHelp;
  Pass({"PgUp"});
  EXPECT_EQ(Param(4), 500);
  viewMode = ViewPresets;
  Pass({"PgUp"});
  EXPECT_EQ(Param(4), 600);
  EXPECT_EQ(params[1].words[3], 0);
  EXPECT_EQ(tables[2].compOn, 0) << "the table follows only after a recalculation";
}

TEST_F(KeyCommands, ParameterCursorClampsWithoutWrapping) {
  struct Case {
    int8_t before;
    const char* key;
    int8_t after;
  };
  const Case cases[] = {
      {3, "Left", 1}, {5, "Right", 19}, {20, "Right", 28}, {19, "Left", 5},
      {1, "Up", 1},   {28, "Down", 28}, {14, "Down", 15}, {15, "Up", 14},
      {120, "Right", 28}, {-100, "Left", 1},  // loaded far out of range
  };
  viewMode = ViewPresets;
  for (Case c : cases) {
    selectedParam = c.before;
    Pass({c.key});
    EXPECT_EQ(selectedParam, c.after) << int(c.before) << " " << c.key;
  }
  // With Alt the arrows belong to the volume row.
  selectedParam = 10;
  Pass({"Alt", "Right"});
  EXPECT_EQ(selectedParam, 10);
  EXPECT_EQ(selectedVolume, 2);
}

TEST_F(KeyCommands, VolumeCursorWrapsAndStepsStopAtTheRegisterLimits) {
  struct Case {
    uint8_t selected;
    uint8_t before;
    std::vector<const char*> keys;
    uint8_t afterSelected;
    uint8_t after;
    bool applied;
  };
  const Case cases[] = {
      {1, 0, {"Z"}, 16, 0, false},
      {16, 0, {"C"}, 1, 0, false},
      {16, 0, {"Alt", "Right"}, 1, 0, false},
      {1, 248, {"S"}, 1, 248, false},        // step 8: 256 would not fit
      {1, 240, {"S"}, 1, 248, true},
      {3, 0x80, {"Alt", "Up"}, 3, 0x90, true},  // treble steps by 16
      {16, 192, {"S"}, 16, 192, false},      // speaker steps by 64
      {16, 64, {"X"}, 16, 0, true},
      {5, 8, {"X"}, 5, 8, false},            // bass: 8 - 16 is below 0
      {7, 8, {"Alt", "Down"}, 7, 0, true},
  };
  for (const Case& c : cases) {
    selectedVolume = c.selected;
    mixerState.b[c.selected - 1] = c.before;
    SetPortLogging(true);
    for (const char* k : c.keys) PressKey(k);
    RunKeyCommands();
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) ReleaseKey(*it);
    auto writes = MixerWrites();
    SetPortLogging(false);
    EXPECT_EQ(selectedVolume, c.afterSelected) << c.keys.back();
    EXPECT_EQ(mixerState.b[c.selected - 1], c.after) << c.keys.back();
    EXPECT_EQ(writes.size(), c.applied ? 24u : 0u) << c.keys.back();
  }
}

TEST_F(KeyCommands, SwitchKeysToggleAndGainKeysCycle) {
  SetPortLogging(true);
  Pass({"1"});
  EXPECT_EQ(mixerState.b[16], 255);
  EXPECT_EQ(Attr(2, 21), AttrLightGreen) << "lit at the end of the same pass";
  auto writes = MixerWrites();
  ASSERT_EQ(writes.size(), 24u);
  EXPECT_EQ(writes[16], (std::pair<uint8_t, uint8_t>{0x3D, 64}));
  Pass({"1"});
  EXPECT_EQ(mixerState.b[16], 0);
  EXPECT_EQ(Attr(2, 21), AttrDarkGrey);

  const uint8_t gains[3] = {2, 4, 1};
  const uint8_t fields[3] = {64, 128, 0};
  for (int i = 0; i < 3; ++i) {
    TakePortLog();
    Pass({"U"});
    EXPECT_EQ(mixerState.b[23], gains[i]);
    EXPECT_EQ(Char(2, 65), '0' + gains[i]);
    writes = MixerWrites();
    ASSERT_EQ(writes.size(), 24u);
    EXPECT_EQ(writes[17], (std::pair<uint8_t, uint8_t>{0x3F, fields[i]}));
  }
  // Every key of the table and its byte, all in one pass: one ApplyMixer each.
  const char* keys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Minus", "Equals",
                        "Backslash", "Backspace", "Q", "W", "E", "R", "T", "Y"};
  const int bytes[] = {16, 17, 24, 25, 18, 19, 26, 27, 20, 21, 28, 29, 22, 30, 39, 32, 33, 34, 35, 36};
  for (const char* k : keys) PressKey(k);
  TakePortLog();
  RunKeyCommands();
  EXPECT_EQ(MixerWrites().size(), 20u * 24u);
  for (int b : bytes) EXPECT_EQ(mixerState.b[b], 255) << "byte " << b;
  SetPortLogging(false);
}

TEST_F(KeyCommands, OnePassActsInTheStatedOrder) {
  // F opens the presets view before F3 picks the preset and before Ctrl+Up
  // edits it: all in the same pass.
  viewMode = ViewText;
  selectedParam = 1;
  Pass({"F", "F3", "Ctrl", "Up"});
  EXPECT_EQ(viewMode, ViewPresets);
  EXPECT_EQ(currentPreset, 3);
  EXPECT_EQ(params[2].words[0], 65535);
  EXPECT_EQ(RowText(8, 35, 37), " On");
  EXPECT_EQ(RowText(6, 33, 46), "Presets Values");
  // The last view key and the last preset key win.
  Pass({"H", "F", "F12", "F5"});
  EXPECT_EQ(viewMode, ViewHelp);
  EXPECT_EQ(currentPreset, 12);
  EXPECT_EQ(Attr(1, 55), AttrLightGreen);
  // Z then C: back where it was.
  selectedVolume = 4;
  Pass({"C", "Z"});
  EXPECT_EQ(selectedVolume, 4);
}

TEST_F(KeyCommands, PresetKeysInOtherViewsRedrawOnlyThePresetRow) {
  viewMode = ViewHelp;
  RedrawScreen();
  uint8_t before[VideoBytes];
  CopyVideoMemory(before);
  Pass({"F2"});
  EXPECT_EQ(currentPreset, 2);
  uint8_t after[VideoBytes];
  CopyVideoMemory(after);
  for (int i = 160 * 7; i < 160 * 24; ++i) ASSERT_EQ(after[i], before[i]) << "panel cell " << i;
  EXPECT_EQ(Attr(1, 25), AttrLightGreen);
  EXPECT_EQ(Attr(1, 22), AttrDarkGrey);
}

TEST_F(KeyCommands, MeterDelayBufferAndGlobalSwitches) {
  for (int16_t& s : delay) s = 77;
  DrawLevelMeter(127);
  Pass({"A", "B", "Space"});
  EXPECT_EQ(meterOn, 0);
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(Attr(row, 2), AttrDarkGrey);
  for (int16_t s : delay) ASSERT_EQ(s, 0);
  EXPECT_EQ(distortionOn, 1);
  EXPECT_EQ(Attr(1, 20), AttrLightGreen);
  reverbOn = 0xFF;  // any value but 0 counts as on
  Pass({"A", "Space", "Enter"});
  EXPECT_EQ(meterOn, 1);
  EXPECT_EQ(distortionOn, 0);
  EXPECT_EQ(reverbOn, 0);
  Pass({"Enter"});
  EXPECT_EQ(reverbOn, 1);
  EXPECT_EQ(Attr(1, 58), AttrLightGreen);
}

TEST_F(KeyCommands, DamagedPresetNumberIsNeverUsedAsAnIndex) {
  viewMode = ViewPresets;
  currentPreset = 200;
  Pass({"PgUp"});
  Pass({"Home"});
  Pass({"Comma"});
  for (const PresetParams& p : params)
    for (uint16_t w : p.words) EXPECT_EQ(w, 0);
  EXPECT_EQ(StrayAccessCount(), 0u);
  Pass({"F4"});
  EXPECT_EQ(currentPreset, 4);
}

// ---- virtual time ---------------------------------------------------------

struct ScriptStep {
  double at;  // seconds from the start of the run
  bool down;
  const char* key;
};

// The main loop's key gate with no samples: the clock moves in 1 ms steps,
// the timer ticks on its own, the script's keys arrive at their times.
int Play(const std::vector<ScriptStep>& script, double seconds) {
  uint64_t start = MachineNanos();
  size_t next = 0;
  int passes = 0;
  for (uint64_t t = 0; t <= uint64_t(seconds * 1e3); ++t) {
    AdvanceClockTo(start + t * 1000000ull);
    while (next < script.size() && uint64_t(script[next].at * 1e3 + 0.5) <= t) {
      if (script[next].down) PressKey(script[next].key);
      else ReleaseKey(script[next].key);
      ++next;
    }
    if (keyState.keyEvent != 0 && KeyGateOpen(PeekD(BiosDataSegment, 0x6C), tickSnapshot)) {
      RunKeyCommands();
      ++passes;
    }
  }
  return passes;
}

TEST_F(KeyCommands, AHeldKeyActsAboutNineTimesASecondAndStopsOnRelease) {
  tickSnapshot = PeekD(BiosDataSegment, 0x6C);
  selectedVolume = 1;
  int passes = Play({{0.5, true, "C"}, {2.5, false, "C"}}, 4.0);
  EXPECT_GE(passes, 17);
  EXPECT_LE(passes, 20);
  EXPECT_EQ(selectedVolume, 1 + passes % 16) << "one step per pass";
  // A second key tapped inside the two ticks after a pass is never seen.
  Play({{0.0, true, "F9"}, {0.005, false, "F9"}, {0.01, true, "F10"}, {0.05, false, "F10"}}, 0.5);
  EXPECT_EQ(currentPreset, 9);
}

}  // namespace

namespace {

// A loaded text of 100 lines of 200 characters; line i, position p holds
// the digit p mod 10, so the panel shows where the view starts.
class TextViewerKeys : public KeyCommands {
 protected:
  uint8_t text[200] = {};
  void SetUp() override {
    KeyCommands::SetUp();
    for (int p = 0; p < 200; ++p) text[p] = uint8_t('0' + p % 10);
    textStore = TextStore{};
    for (int i = 0; i < 100; ++i) {
      textStore.lineText[i] = text;
      textStore.lineLength[i] = 200;
    }
    textStore.lastLine = 99;
    textStore.longestLine = 200;
    textLoaded = 1;
    viewMode = ViewText;
    codePage = 1;
    colourTextOn = 1;
  }
  void TearDown() override {
    textStore = TextStore{};
    textLoaded = 0;
    KeyCommands::TearDown();
  }
};

TEST_F(TextViewerKeys, ScrollKeys) {
  struct Case {
    std::vector<const char*> keys;
    int16_t left, top;
    int16_t newLeft, newTop;
  };
  const Case cases[] = {
      {{"Right"}, 5, 10, 6, 10},
      {{"Ctrl", "Right"}, 5, 10, 15, 10},
      {{"Left"}, 5, 10, 4, 10},
      {{"Ctrl", "Left"}, 5, 10, 0, 10},   // -5, brought back into range by the panel
      {{"Alt", "Left"}, 5, 10, 5, 10},    // Alt+arrows are the volume keys
      {{"Home"}, 50, 10, 0, 10},
      {{"End"}, 0, 10, 122, 10},          // longest line 200 - 78
      {{"PgDn"}, 0, 10, 0, 30},
      {{"PgUp"}, 0, 50, 0, 30},
      {{"Ctrl", "PgUp"}, 0, 50, 0, 0},
      {{"Ctrl", "PgDn"}, 0, 10, 0, 84},   // last line 99 - 15
      {{"PgDn"}, 0, 80, 0, 84},
      {{"Down"}, 0, 10, 0, 11},
      {{"Up"}, 0, 10, 0, 9},
      {{"Alt", "Up"}, 0, 10, 0, 10},
  };
  for (const Case& c : cases) {
    textStore.leftColumn = c.left;
    textStore.topLine = c.top;
    for (const char* k : c.keys) PressKey(k);
    RunKeyCommands();
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) ReleaseKey(*it);
    EXPECT_EQ(textStore.leftColumn, c.newLeft) << c.keys.front() << " " << c.keys.back();
    EXPECT_EQ(textStore.topLine, c.newTop) << c.keys.front() << " " << c.keys.back();
    EXPECT_EQ(Char(7, 1), '0' + c.newLeft % 10) << "the panel is drawn in the same pass";
  }
}

TEST_F(TextViewerKeys, CodePageColourAndTheirConditions) {
  const uint8_t next[4] = {2, 3, 4, 1};
  for (uint8_t page = 1; page <= 4; ++page) {
    codePage = page;
    Pass({"Tab"});
    EXPECT_EQ(codePage, next[page - 1]);
  }
  EXPECT_EQ(RowText(6, 75, 77), "NRM") << "the code page name follows";
  Pass({"Grave"});
  EXPECT_EQ(colourTextOn, 0);
  Pass({"A"});
  EXPECT_EQ(colourTextOn, 0) << "A is the meter, not the text colour";
  EXPECT_EQ(meterOn, 0);
  // Without a text, or in another view, the text keys do nothing.
  textLoaded = 0;
  Pass({"Tab"});
  EXPECT_EQ(codePage, 1);
  textLoaded = 1;
  viewMode = ViewHelp;
  textStore.leftColumn = 3;
  Pass({"Right"});
  EXPECT_EQ(textStore.leftColumn, 3);
}

TEST_F(KeyCommands, FullStopRecalculatesEveryPresetAndCommaOnlyTheCurrentOne) {
  viewMode = ViewPresets;
  for (PresetParams& p : params) p.words[0] = 65535;  // compressor on everywhere
  for (PresetParams& p : params) p.words[2] = 128;    // Level 2 within range
  currentPreset = 4;
  Pass({"Comma"});
  for (int p = 0; p < PresetCount; ++p) EXPECT_EQ(tables[p].compOn, p == 3 ? 1 : 0) << "preset " << p + 1;
  Pass({"Period"});
  for (int p = 0; p < PresetCount; ++p) EXPECT_EQ(tables[p].compOn, 1) << "preset " << p + 1;
  for (int row = 12; row <= 15; ++row)
    EXPECT_EQ(RowText(row, 27, 52).find("Calculating"), std::string::npos) << "the panel covers the box again";
  EXPECT_EQ(RowText(12, 21, 28), "Filter 1");
}

}  // namespace
