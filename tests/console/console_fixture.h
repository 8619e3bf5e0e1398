// A booted machine with the console's state at known values: presets,
// delay buffer and mixer record in place, keyboard handler installed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "audio/sound_card.h"
#include "console/key_commands.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "mixer/mixer.h"
#include "platform/bios/memory.h"
#include "shell/program_state.h"
#include "support/test_machine.h"

inline uint8_t Char(int row, int column) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * column)); }
inline uint8_t Attr(int row, int column) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * column + 1)); }
// Characters of one row from `first` to `last`, code 0 shown as '.'.
inline std::string RowText(int row, int first, int last) {
  std::string s;
  for (int c = first; c <= last; ++c) s += Char(row, c) ? char(Char(row, c)) : '.';
  return s;
}

class ConsoleTest : public testing::Test {
 protected:
  PresetParams params[PresetCount] = {};
  PresetTable tables[PresetCount] = {};
  int16_t delay[delayLength] = {};

  void SetUp() override {
    BootTestMachine();
    soundCard.mixerAddrPort = 0x224;
    soundCard.mixerDataPort = 0x225;
    presetParams = params;
    for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
    delayBuffer = delay;
    mixerState = MixerState{};
    for (int gain : {23, 31, 37, 38}) mixerState.b[gain] = 1;
    viewMode = ViewHelp;
    currentPreset = 1;
    selectedParam = 1;
    selectedVolume = 1;
    distortionOn = reverbOn = 0;
    meterOn = 1;
    textLoaded = midiLoaded = 0;
    textFileName = "No TXT file";
    midiFileName = "No MIDI file";
    ResetKeyFlags();
    InstallKeyboard();
  }
  // Holds the keys for one pass of the key commands, then lets them go.
  void Pass(std::initializer_list<const char*> keys) {
    for (const char* k : keys) PressKey(k);
    RunKeyCommands();
    std::vector<const char*> held(keys);
    for (auto it = held.rbegin(); it != held.rend(); ++it) ReleaseKey(*it);
  }

  void TearDown() override {
    RestoreKeyboard();
    presetParams = nullptr;
    for (auto& t : presetTables) t = nullptr;
    delayBuffer = nullptr;
  }
};
