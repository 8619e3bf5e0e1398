// FM rendering cost: the chip with all 15 melodic voices sounding, rendered
// and resampled to 44.1 kHz one output frame at a time, as the card's output
// asks for it. Reported as seconds of audio per second of CPU (target >= 50).
#include <benchmark/benchmark.h>

#include "midi/fm_driver.h"
#include "platform/machine.h"
#include "platform/opl3.h"

namespace {

constexpr double OutRate = 44100.0;
const ProgramInfo benchInfo = {"bench_fm", "", false, false};

// A sustained two-operator sound for every program.
void FillBank() {
  const uint8_t sound[FmParamCount] = {0x21, 0x1A, 0xF2, 0x24, 0x00, 0x06, 0x22, 0x00, 0xF1, 0x14, 0x00};
  for (int k = 0; k < FmParamCount; ++k)
    for (int p = 0; p < FmProgramCount; ++p) fmBank.param[k][p] = sound[k];
}

void BootWithFifteenVoices() {
  MachineOptions options;
  options.virtualTime = true;
  options.opl = "opl3";
  std::string error;
  if (!MachineBoot(options, benchInfo, error)) std::abort();
  FillBank();
  fmBasePort = 0x220;
  lastVoice = 14;
  WriteFm(1, 0x05, 0x01);  // OPL3 mode, as InitFm sets it for an OPL3 on the card
  for (uint8_t v = 0; v < MaxVoices; ++v) NoteOn(0, uint8_t(36 + 3 * v), 110);
}

void BM_FmRender(benchmark::State& state) {
  BootWithFifteenVoices();
  float sink = 0;
  for (auto _ : state) {
    AudioFrame frame = OplRenderFrame();
    sink += frame.left;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(double(state.iterations()) / OutRate, benchmark::Counter::kIsRate);
  state.SetLabel("target: audio_s_per_cpu_s >= 50");
  MachineHalt();
}
BENCHMARK(BM_FmRender)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
