// Fuzz target: a console state as a damaged configuration could leave it
// (view, preset number, cursors, switches, mixer record, parameters), then
// passes of the key commands with random sets of held keys and shift states.
// Whatever the bytes, the pass must stay inside video memory, the mixer
// record and the parameter block, and leave both cursors in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "console/key_commands.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "mixer/mixer.h"
#include "platform/bios/memory.h"
#include "shell/program_state.h"

namespace {

uint8_t Next(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

// Keys that open the file selector or calculate presets wait for the user
// or run for a long time; other targets cover those.
bool Excluded(uint8_t key) { return key == kL || key == kM || key == kComma || key == kPeriod; }

void CheckPass() {
  if (selectedVolume < 1 || selectedVolume > 16) std::abort();
  if (viewMode == ViewPresets && (selectedParam < 1 || selectedParam > ParamCount)) std::abort();
  if (StrayAccessCount() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PresetParams params[PresetCount];
  static int16_t delay[delayLength];
  ClearMemory();
  presetParams = params;
  delayBuffer = delay;
  viewMode = Next(data, size);
  currentPreset = Next(data, size);
  selectedParam = int8_t(Next(data, size));
  selectedVolume = Next(data, size);
  distortionOn = Next(data, size);
  reverbOn = Next(data, size);
  for (uint8_t& b : mixerState.b) b = Next(data, size);
  for (PresetParams& p : params)
    for (uint16_t& w : p.words) w = uint16_t(Next(data, size) | Next(data, size) << 8);
  textLoaded = midiLoaded = 0;
  RedrawScreen();
  for (int pass = 0; pass < 64 && size > 0; ++pass) {
    for (auto& k : keyState.keyDown) k = 0;
    int held = Next(data, size) % 6;
    for (int i = 0; i < held; ++i) {
      uint8_t key = Next(data, size) & 0x7F;
      if (!Excluded(key)) keyState.keyDown[key] = 1;
    }
    PokeB(BiosDataSegment, 0x17, uint8_t(Next(data, size) & 0x0C));  // Ctrl, Alt
    RunKeyCommands();
    CheckPass();
  }
  for (auto& k : keyState.keyDown) k = 0;
  presetParams = nullptr;
  delayBuffer = nullptr;
  return 0;
}
