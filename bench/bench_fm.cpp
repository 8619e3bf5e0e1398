// FM rendering cost, as seconds of audio per second of CPU, with all 15
// melodic voices sounding in OPL3 mode:
//   BM_FmRender      the whole render (synthesis, write timing, resampling to
//                    44.1 kHz) one output frame at a time, as the card's
//                    output asks for it; target >= 50.
//   BM_NukedAlone    the synthesis library alone: OPL3_Generate in a bare loop
//                    with the same register file, native frames counted at
//                    the chip's 49716 Hz. The ceiling the library sets for
//                    the figure above.
//   BM_ResamplerAlone  the resampler's share: blocks of 64 stereo frames from
//                    49716 Hz to 44.1 kHz through the same converter.
// bench_fm_song compares the whole process with the library on a real song.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

#include "midi/fm_driver.h"
#include "platform/host/audio/opl_synth.h"
#include "platform/machine/machine.h"
#include "platform/devices/opl3.h"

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
  state.SetLabel("whole render at 44.1 kHz; target: audio_s_per_cpu_s >= 50");
  MachineHalt();
}
BENCHMARK(BM_FmRender)->MinTime(2.0);

bool IsKeyRegister(uint16_t index) { return (index & 0xFF) >= 0xB0 && (index & 0xFF) <= 0xB8; }

// A chip holding the register file the 15 voices left, written in the
// order a chip needs: mode bits, then the sounds, then the keys.
void LoadFifteenVoices(opl3_chip& chip) {
  BootWithFifteenVoices();
  OPL3_Reset(&chip, OplNativeHz);
  OPL3_WriteReg(&chip, 0x105, OplRegister(0x105));
  OPL3_WriteReg(&chip, 0x104, OplRegister(0x104));
  for (uint16_t i = 0; i < 0x200; ++i)
    if (i != 0x104 && i != 0x105 && !IsKeyRegister(i)) OPL3_WriteReg(&chip, i, OplRegister(i));
  for (uint16_t i = 0; i < 0x200; ++i)
    if (IsKeyRegister(i)) OPL3_WriteReg(&chip, i, OplRegister(i));
  MachineHalt();
}

void BM_NukedAlone(benchmark::State& state) {
  static opl3_chip chip;
  LoadFifteenVoices(chip);
  Bit16s out[2];
  int sink = 0;
  for (auto _ : state) {
    OPL3_Generate(&chip, out);
    sink += out[0];
  }
  benchmark::DoNotOptimize(sink);
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(double(state.iterations()) / OplNativeHz, benchmark::Counter::kIsRate);
  state.SetLabel("synthesis library alone at 49716 Hz: the ceiling for the whole render");
  if (sink == 0) state.SkipWithError("the 15 voices were silent");
}
BENCHMARK(BM_NukedAlone)->MinTime(2.0);

void BM_ResamplerAlone(benchmark::State& state) {
  constexpr size_t Block = 64;
  std::vector<int16_t> in(2 * Block);
  std::vector<AudioFrame> out(2 * Block);
  for (size_t i = 0; i < 2 * Block; ++i) in[i] = int16_t(16000 * std::sin(0.05 * double(i / 2)));
  FmResampler resampler;
  resampler.Configure(OplNativeHz, uint32_t(OutRate), OplResamplerDesign);
  size_t made = 0;
  for (auto _ : state) made += resampler.Process(in.data(), Block, out.data(), out.size());
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(double(made) / OutRate, benchmark::Counter::kIsRate);
  state.SetLabel("resampler alone, 49716 Hz to 44.1 kHz in blocks of 64");
}
BENCHMARK(BM_ResamplerAlone)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
