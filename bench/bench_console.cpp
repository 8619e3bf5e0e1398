// Benchmarks of the console's drawing: the level meter after every sample
// (target: at most 1 us, a small part of a 44.1 kHz sample period), and one
// pass of the key commands with no command key held, which still redraws the
// mixer rows, in the help view and in the presets values view, where it also
// redraws the panel (target: at most 100 us; the audio stands still meanwhile).
#include <benchmark/benchmark.h>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "console/key_commands.h"
#include "console/screen.h"
#include "mixer/mixer.h"
#include "platform/bios/memory.h"

namespace {

PresetParams params[PresetCount];
int16_t buffer[delayLength];

void SetUpConsole(uint8_t view) {
  ClearMemory();
  presetParams = params;
  delayBuffer = buffer;
  for (int r = 0; r < ParamCount; ++r) params[0].words[r] = uint16_t(1000 * r);
  for (int i = 0; i < 16; ++i) mixerState.b[i] = uint8_t(8 * i);
  for (int gain : {23, 31, 37, 38}) mixerState.b[gain] = 2;
  viewMode = view;
  currentPreset = 1;
  RedrawScreen();
}

void BM_LevelMeter(benchmark::State& state) {
  SetUpConsole(ViewHelp);
  int16_t x = 0;
  for (auto _ : state) {
    x = int16_t((x * 75 + 74) % 256 - 128);
    DrawLevelMeter(x);
  }
  state.counters["target_ns"] = 1000;
}
BENCHMARK(BM_LevelMeter);

void BM_KeyPass(benchmark::State& state) {
  SetUpConsole(uint8_t(state.range(0)));
  for (auto _ : state) RunKeyCommands();
  state.counters["target_us"] = 100;
}
BENCHMARK(BM_KeyPass)->Arg(ViewHelp)->Arg(ViewPresets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
