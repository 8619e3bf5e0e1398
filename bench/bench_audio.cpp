// Benchmarks of the audio engine: the calculation of all twelve presets with
// every section on (target: at most 2 ms) and one sample through the chain
// with every stage on, read straight from the settings and as the passes run
// it.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "console/calc_boxes.h"

namespace {

PresetParams params[PresetCount];
PresetTable tables[PresetCount];
std::vector<int16_t> buffer(delayLength, 0);

// Every section on; the levels differ per preset so no two curves repeat.
// `volume` is every stage's volume in per mille.
void SetUpPresets(uint16_t volume = 1000) {
  presetParams = params;
  for (int p = 0; p < PresetCount; ++p) {
    presetTables[p] = &tables[p];
    const uint16_t words[ParamCount] = {
        SwitchOn, uint16_t(p % 10), uint16_t(100 + 50 * p), 1000,
        SwitchOn, uint16_t(3000 * p), 1000,
        SwitchOn, uint16_t(1 + 17 * p), uint16_t(1 + 15 * p), 1000,
        SwitchOn, uint16_t(40000 - 3000 * p), 1000,
        SwitchOn, 3000, 50, 0, 50, 400, 40, 800, 30, 1200, 20, 1600, 10, 1000,
    };
    for (int r = 0; r < ParamCount; ++r) params[p].words[r] = words[r];
    for (int r : {3, 6, 10, 13, 27}) params[p].words[r] = volume;
  }
  delayBuffer = buffer.data();
}

void BM_CalculateAllPresets(benchmark::State& state) {
  SetUpPresets();
  for (auto _ : state) {
    CalculateAllPresets();
    benchmark::DoNotOptimize(tables[11].distCurve[255]);
  }
  state.counters["target_ms"] = 2;
}
BENCHMARK(BM_CalculateAllPresets)->Unit(benchmark::kMillisecond);

// Preset 1 with every stage on, the global table and reverberator on.
void SetUpAllStagesOn(uint16_t volume = 1000) {
  SetUpPresets(volume);
  CalculateAllPresets();
  for (int k = 1; k <= 256; ++k) shaperTable[k - 1] = int16_t(k);
  echoSettings = EchoSettings{2000, 20, {0, 300, 600, 900, 1200}, {50, 40, 30, 20, 10}, 900};
  distortionOn = reverbOn = 1;
  currentPreset = 1;
}

void BM_ChainAllStagesOn(benchmark::State& state) {
  SetUpAllStagesOn();
  int16_t x = 0;
  for (auto _ : state) {
    x = int16_t((x * 75 + 74) % 256 - 128);
    benchmark::DoNotOptimize(ProcessOneSample(x));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChainAllStagesOn);

// The same through the passes' chain, from the values derived once; the
// argument is every stage's volume.
void BM_PreparedChainAllStagesOn(benchmark::State& state) {
  SetUpAllStagesOn(uint16_t(state.range(0)));
  ChainSettingsChanged();
  uint8_t x = 0;
  for (auto _ : state) {
    x = uint8_t(x * 75 + 74);
    benchmark::DoNotOptimize(ProcessCardSample(x));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreparedChainAllStagesOn)->Arg(1000)->Arg(900);

}  // namespace

BENCHMARK_MAIN();
