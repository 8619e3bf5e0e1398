// Writes a zul33.cfg for the throughput benchmark: preset 1 with every stage
// on, the global distortion table and the global reverberator switched on,
// the mixer at unity. The echo levels keep the loop gain of the delay
// buffer below 1, so the output stays music rather than wrapped noise.
//   make_bench_cfg OUTFILE [VOLUME]
// VOLUME (default 1000, at most 2000) is every stage's volume in per mille.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "audio/effect_chain.h"
#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "config/config_file.h"
#include "console/key_commands.h"
#include "mixer/mixer.h"
#include "textview/text_store.h"

namespace {

PresetParams params[PresetCount];
PresetTable tables[PresetCount];
uint8_t codePages[1024];

// Preset 1: compressor, filter 1, distortion, filter 2, reverberator.
const uint16_t allStagesOn[ParamCount] = {
    SwitchOn, 5, 100, 1000,        // compressor
    SwitchOn, 20000, 1000,         // filter 1
    SwitchOn, 10, 10, 1000,        // distortion
    SwitchOn, 30000, 1000,         // filter 2
    SwitchOn, 3000, 30,            // reverberator
    0, 50, 400, 40, 800, 30, 1200, 20, 1600, 10, 1000,
};

void FillUnityMixer() {
  std::memset(mixerState.b, 0, sizeof mixerState.b);
  for (int i : {0, 1, 6, 7, 12, 13}) mixerState.b[i] = 0xF8;  // master, voice, line
  for (int i : {2, 3, 4, 5}) mixerState.b[i] = 0x80;          // tone flat
  mixerState.b[20] = 255;                                      // line left into the input mixer
  for (int i : {23, 31, 37, 38}) mixerState.b[i] = 1;          // gains x1
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: make_bench_cfg OUTFILE [VOLUME]\n");
    return argc == 2 ? 0 : 2;
  }
  char* end = nullptr;
  long volume = argc == 3 ? std::strtol(argv[2], &end, 10) : 1000;
  if (argc == 3 && (*end != '\0' || volume < 0 || volume > 2000)) {
    std::fprintf(stderr, "make_bench_cfg: VOLUME is 0 to 2000 per mille, not %s\n", argv[2]);
    return 2;
  }
  presetParams = params;
  for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
  codePageTables = codePages;
  std::memcpy(params[0].words, allStagesOn, sizeof allStagesOn);
  for (int i : {3, 6, 10, 13, 27}) params[0].words[i] = uint16_t(volume);  // the stages' volumes
  CalculatePreset(1);
  for (int k = 1; k <= 256; ++k) shaperTable[k - 1] = int16_t(k < 96 ? k : 96 + (k - 96) / 4);
  echoSettings = EchoSettings{2000, 20, {0, 300, 600, 900, 1200}, {50, 40, 30, 20, 10}, 900};
  distortionOn = reverbOn = 1;
  currentPreset = 1;
  viewMode = ViewPresets;
  selectedParam = 1;
  selectedVolume = 1;
  FillUnityMixer();
  static uint8_t bytes[ConfigFileSize];
  PackConfig(bytes);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  if (!out) {
    std::fprintf(stderr, "make_bench_cfg: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
