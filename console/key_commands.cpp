// Key commands: views, text viewer keys, presets, parameter editing, mixer
// volumes and switches, file loading, MIDI, meter, delay buffer and the two
// global effect switches, in that order within one pass.
#include "console/key_commands.h"

#include <string>

#include "audio/effect_chain.h"
#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "console/calc_boxes.h"
#include "console/file_selector.h"
#include "console/keyboard.h"
#include "console/presets_panel.h"
#include "console/screen.h"
#include "midi/midi_player.h"
#include "mixer/mixer.h"
#include "mixer/mixer_panel.h"
#include "platform/bios/memory.h"
#include "shell/program_state.h"
#include "textview/text_display.h"
#include "textview/text_store.h"

uint8_t viewMode = 0;
int8_t selectedParam = 1;
uint8_t selectedVolume = 1;

namespace {

constexpr uint16_t ShiftFlags = 0x17;
constexpr uint8_t CtrlBit = 0x04;
constexpr uint8_t AltBit = 0x08;

// The weight of the lowest bit each volume register uses, by volume 1..16.
constexpr uint8_t volumeStep[17] = {0, 8, 8, 16, 16, 16, 16, 8, 8, 8, 8, 8, 8, 8, 8, 8, 64};

// The switch and gain keys in the order of the pass, with their record byte.
struct SwitchKey {
  uint8_t key;
  uint8_t byte;
};
constexpr SwitchKey switchKeys[24] = {
    {k1, 16}, {k2, 17}, {k3, 24}, {k4, 25}, {k5, 18}, {k6, 19}, {k7, 26}, {k8, 27},
    {k9, 20}, {k0, 21}, {kMinus, 28}, {kEquals, 29}, {kBackslash, 22}, {kBackspace, 30},
    {kQ, 39}, {kW, 32}, {kE, 33}, {kR, 34}, {kT, 35}, {kY, 36},
    {kU, 23}, {kI, 31}, {kO, 37}, {kP, 38},
};

// The shift byte is read fresh for every test, as the BIOS may change it
// between two tests of the same pass.
bool CtrlHeld() { return (PeekB(BiosDataSegment, ShiftFlags) & CtrlBit) != 0; }
bool AltHeld() { return (PeekB(BiosDataSegment, ShiftFlags) & AltBit) != 0; }

void ViewKeys() {
  static const uint8_t keys[3] = {kF, kG, kH};
  static const uint8_t views[3] = {ViewPresets, ViewText, ViewHelp};
  for (int i = 0; i < 3; ++i) {
    if (!KeyDown(keys[i])) continue;
    viewMode = views[i];
    RedrawScreen();
  }
}

void TextViewerKeys() {
  TextStore& t = textStore;
  if (KeyDown(kTab)) {
    codePage = codePage >= 4 ? 1 : uint8_t(codePage + 1);
    DrawCodePageName();
  }
  if (KeyDown(kGrave)) colourTextOn = colourTextOn ? 0 : 1;
  if (KeyDown(kLeft)) {
    if (CtrlHeld()) t.leftColumn = int16_t(t.leftColumn - 10);
    else if (!AltHeld()) t.leftColumn = int16_t(t.leftColumn - 1);
  }
  if (KeyDown(kRight)) {
    if (CtrlHeld()) t.leftColumn = int16_t(t.leftColumn + 10);
    else if (!AltHeld()) t.leftColumn = int16_t(t.leftColumn + 1);
  }
  if (KeyDown(kHome)) t.leftColumn = 0;
  if (KeyDown(kEnd)) t.leftColumn = int16_t(t.longestLine - 78);  // below 0 for short texts; the panel fixes it
  if (KeyDown(kPgUp)) t.topLine = CtrlHeld() ? int16_t(0) : int16_t(t.topLine - 20);
  if (KeyDown(kPgDn)) t.topLine = CtrlHeld() ? int16_t(t.lastLine - 15) : int16_t(t.topLine + 20);
  if (KeyDown(kUp) && !AltHeld()) t.topLine = int16_t(t.topLine - 1);
  if (KeyDown(kDown) && !AltHeld()) t.topLine = int16_t(t.topLine + 1);
  DrawTextPanel();
}

void PresetKeys() {
  static const uint8_t keys[PresetCount] = {kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12};
  for (int p = 1; p <= PresetCount; ++p)
    if (KeyDown(keys[p - 1])) currentPreset = uint8_t(p);
}

// Computed wide, so a cursor loaded far out of range still lands on 1 or 28.
void MoveParamCursor(int delta) {
  int row = selectedParam + delta;
  selectedParam = int8_t(row < 1 ? 1 : row > ParamCount ? ParamCount : row);
}

void StepUp(uint16_t& v, const ParamRange& r) {
  if (v < r.max) v = uint16_t(v + r.step);
}
void StepDown(uint16_t& v, const ParamRange& r) {
  if (v > r.min) v = uint16_t(v - r.step);
}
void FastStepUp(uint16_t& v, const ParamRange& r) {
  v = uint32_t(v) + r.fastStep < r.max ? uint16_t(v + r.fastStep) : r.max;
}
void FastStepDown(uint16_t& v, const ParamRange& r) {
  v = int32_t(v) - r.fastStep > int32_t(r.min) ? uint16_t(v - r.fastStep) : r.min;
}

// The word under the cursor, or null when there is none to edit (no
// parameter block, or a preset number from a damaged configuration).
uint16_t* SelectedWord() {
  if (presetParams == nullptr || currentPreset < 1 || currentPreset > PresetCount) return nullptr;
  MoveParamCursor(0);
  return &presetParams[currentPreset - 1].words[selectedParam - 1];
}

void EditSelected(void (*edit)(uint16_t&, const ParamRange&)) {
  if (uint16_t* v = SelectedWord()) edit(*v, paramRanges[selectedParam - 1]);
}

void SetSelected(bool toMax) {
  if (uint16_t* v = SelectedWord()) *v = toMax ? paramRanges[selectedParam - 1].max : paramRanges[selectedParam - 1].min;
}

void PresetsValuesKeys() {
  if (KeyDown(kLeft) && !AltHeld()) MoveParamCursor(-14);
  if (KeyDown(kRight) && !AltHeld()) MoveParamCursor(14);
  if (KeyDown(kUp)) {
    if (CtrlHeld()) EditSelected(StepUp);
    else if (!AltHeld()) MoveParamCursor(-1);
  }
  if (KeyDown(kDown)) {
    if (CtrlHeld()) EditSelected(StepDown);
    else if (!AltHeld()) MoveParamCursor(1);
  }
  if (KeyDown(kPgUp)) EditSelected(FastStepUp);
  if (KeyDown(kPgDn)) EditSelected(FastStepDown);
  if (KeyDown(kHome)) SetSelected(true);
  if (KeyDown(kEnd)) SetSelected(false);
  if (KeyDown(kComma)) CalculateCurrentPreset();
  if (KeyDown(kPeriod)) CalculateAllPresets();
  DrawPresetsPanel();
}

void WrapSelectedVolume() {
  if (selectedVolume < 1) selectedVolume = 16;
  if (selectedVolume > 16) selectedVolume = 1;
}

void MoveVolumeCursor(int delta) {
  selectedVolume = uint8_t(selectedVolume + delta);
  WrapSelectedVolume();
}

void VolumeKeys() {
  if ((KeyDown(kLeft) && AltHeld()) || KeyDown(kZ)) MoveVolumeCursor(-1);
  if ((KeyDown(kRight) && AltHeld()) || KeyDown(kC)) MoveVolumeCursor(1);
  WrapSelectedVolume();  // a cursor loaded out of range must not index outside the record
  uint8_t& volume = mixerState.b[selectedVolume - 1];
  int step = volumeStep[selectedVolume];
  if (((KeyDown(kUp) && AltHeld()) || KeyDown(kS)) && volume + step < 256) {
    volume = uint8_t(volume + step);
    ApplyMixer();
  }
  if (((KeyDown(kDown) && AltHeld()) || KeyDown(kX)) && volume - step >= 0) {
    volume = uint8_t(volume - step);
    ApplyMixer();
  }
}

bool IsGainByte(uint8_t byte) { return byte == 23 || byte == 31 || byte == 37 || byte == 38; }

void SwitchKeys() {
  for (const SwitchKey& s : switchKeys) {
    if (!KeyDown(s.key)) continue;
    uint8_t& b = mixerState.b[s.byte];
    if (IsGainByte(s.byte)) {
      int doubled = 2 * b;
      b = doubled > 4 ? 1 : uint8_t(doubled);
    } else {
      b = uint8_t(~b);
    }
    ApplyMixer();
  }
}

}  // namespace

namespace {

// The file selector runs with the BIOS keyboard, so the program's handler
// is taken out for it; putting it back clears the key tables.
std::string PickWithBiosKeyboard() {
  RestoreKeyboard();
  std::string name = PickFile();
  InstallKeyboard();
  return name;
}

void LoadMidiKey() {
  std::string name = PickWithBiosKeyboard();
  if (!name.empty()) {
    if (midiLoaded) UnloadMidi();
    midiLoaded = LoadMidi(name) ? 1 : 0;
    midiFileName = name;
    if (midiLoaded) StartPlayback();
  }
  RedrawScreen();
}

void LoadTextKey() {
  std::string name = PickWithBiosKeyboard();
  if (!name.empty()) {
    if (textLoaded) FreeText();
    LoadText(name);
    textFileName = name;
  }
  RedrawScreen();
}

void FileKeys() {
  if (KeyDown(kM) && AltHeld()) LoadMidiKey();
  if (KeyDown(kL) && AltHeld()) LoadTextKey();
}

void MidiKeys() {
  bool restarted = false;
  if (KeyDown(kLBracket) && midiLoaded) {
    StopPlayback();
    StartPlayback();
    restarted = true;
  }
  if (KeyDown(kRBracket) && midiLoaded && !restarted) StopPlayback();
}

void OtherKeys() {
  if (KeyDown(kA)) {
    meterOn = meterOn ? 0 : 1;
    if (meterOn == 0) DimLevelMeter();
  }
  if (KeyDown(kB) && delayBuffer != nullptr)
    for (uint32_t i = 0; i < delayLength; ++i) delayBuffer[i] = 0;
  if (KeyDown(kSpace)) distortionOn = distortionOn == 0 ? 1 : 0;
  if (KeyDown(kEnter)) reverbOn = reverbOn == 0 ? 1 : 0;
}

}  // namespace

void RunKeyCommands() {
  ViewKeys();
  if (viewMode == ViewText && textLoaded == 1) TextViewerKeys();
  PresetKeys();
  if (viewMode == ViewPresets) PresetsValuesKeys();
  VolumeKeys();
  SwitchKeys();
  FileKeys();
  MidiKeys();
  OtherKeys();
  DrawVolumeRow();
  DrawPresetRow();
  DrawSwitchRows();
  ChainSettingsChanged();  // presets, calculations, switches: the next pass takes them
  ForgetLevelMeter();      // the pass may have drawn over the meter
  tickSnapshot = BiosTickCount();
}
