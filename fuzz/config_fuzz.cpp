// Fuzz target: any bytes as the configuration file. The input (repeated to
// 12204 bytes when shorter) is loaded from the disk (and saved again), a few
// thousand samples go through the effect chain, and every panel and mixer
// row is drawn for each view. Any crash, sanitizer report, access outside
// the BIOS data area and video memory, or a saved file that differs from the
// loaded one is a failure.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "config/config_file.h"
#include "console/key_commands.h"
#include "console/presets_panel.h"
#include "console/help_panel.h"
#include "console/screen.h"
#include "mixer/mixer_panel.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/bios/memory.h"
#include "shell/program_state.h"
#include "textview/text_display.h"
#include "textview/text_store.h"

namespace {

constexpr int SamplesPerRun = 2000;

int16_t delay[delayLength];
std::string folder;
PresetParams params[PresetCount];
PresetTable tables[PresetCount];
uint8_t pages[1024];

void WriteHostFile(const std::string& path, const uint8_t* bytes, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes, 1, size, f) != size) std::abort();
  std::fclose(f);
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::vector<uint8_t> bytes(ConfigFileSize + 1);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// A text with every byte value, long lines and more lines than the panel,
// so the text viewer reads all four code page tables.
void WriteSampleText(const std::string& path) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    for (int i = 0; i < 100 + line; ++i) {
      char upper = char(0x80 + (line * 100 + i) % 128);
      text += (line + i) % 2 ? upper : char(0x21 + (line * 7 + i) % 90);
    }
    text += "\r\n";
  }
  WriteHostFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Finish() {
  MachineHalt();
  ::unlink((folder + "/zul33.cfg").c_str());
  ::rmdir(folder.c_str());
}

bool Boot() {
  char name[] = "/tmp/zul33-config-fuzz-XXXXXX";
  if (!::mkdtemp(name)) std::abort();
  folder = name;
  std::atexit(Finish);
  WriteSampleText(folder + "/sample.txt");
  MachineOptions o;
  o.virtualTime = true;
  o.mounts = {{'D', folder}};
  static const ProgramInfo info = {"config_fuzz", "", false, false};
  std::string error;
  if (!MachineBoot(o, info, error)) std::abort();
  DosSetDrive(3);
  delayBuffer = delay;
  presetParams = params;
  for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
  codePageTables = pages;
  textFileName = "sample.txt";
  LoadText(textFileName);
  if (!textLoaded) std::abort();
  ::unlink((folder + "/sample.txt").c_str());
  return true;
}

// The input samples: pseudo-random bytes from a seed out of the input, with
// the extremes -128 and 127 among them.
void RunChain(uint32_t seed) {
  for (auto& s : delay) s = 0;
  writeIndex = 0;
  filter1Last = filter2Last = 0;
  uint32_t x = seed | 1;
  for (int i = 0; i < SamplesPerRun; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    int16_t in = i % 97 == 0 ? -128 : i % 89 == 0 ? 127 : int16_t(int(x % 256) - 128);
    DrawLevelMeter(ProcessOneSample(in));
  }
}

void DrawEverything(uint8_t storedView, uint32_t seed) {
  for (int view : {int(storedView), 0, 1, 2}) {
    viewMode = uint8_t(view);
    codePage = uint8_t(1 + (seed + view) % 4);
    colourTextOn = uint8_t(view & 1);
    textStore.topLine = int16_t(seed >> 3);
    textStore.leftColumn = int16_t(seed >> 17);
    RedrawScreen();
    DrawPresetRow();
    DrawSwitchRows();
    DrawVolumeRow();
  }
  DrawTextPanel();
  DrawCodePageName();
  DrawPresetsPanel();
  DrawHelp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool booted = Boot();
  (void)booted;
  static uint8_t cfg[ConfigFileSize];
  for (uint32_t i = 0; i < ConfigFileSize; ++i) cfg[i] = size ? data[i % size] : 0;
  uint32_t seed = 0;
  for (size_t i = 0; i < size; ++i) seed = seed * 31 + data[i];
  WriteHostFile(folder + "/zul33.cfg", cfg, ConfigFileSize);
  LoadConfig();
  // The save flushes to the disk, which is slow: one input in sixteen.
  if (seed % 16 == 0) SaveConfig();
  if (ReadHostFile(folder + "/zul33.cfg") != std::vector<uint8_t>(cfg, cfg + ConfigFileSize)) {
    std::fprintf(stderr, "config_fuzz: the saved configuration differs from the loaded one\n");
    std::abort();
  }
  uint32_t strays = StrayAccessCount();
  RunChain(seed);
  // A random byte seldom names a preset: run one that exists too.
  currentPreset = uint8_t(1 + seed % PresetCount);
  RunChain(seed >> 4);
  currentPreset = cfg[1];
  DrawEverything(cfg[0], seed);
  if (StrayAccessCount() != strays) {
    std::fprintf(stderr, "config_fuzz: access outside the BIOS data area and video memory\n");
    std::abort();
  }
  return 0;
}
