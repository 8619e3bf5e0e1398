// The configuration converter.
#include "converter/converter.h"

#include <cstring>
#include <string>

#include "audio/effect_chain.h"
#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "config/config_file.h"
#include "console/key_commands.h"
#include "converter/code_page_data.h"
#include "mixer/mixer.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "shell/file_helpers.h"
#include "textview/text_store.h"

const char* const v30FileName = "zul30.cfg";
V30Config v30Config;

namespace {

constexpr uint16_t DiskReadError = 100;  // the file ended before its last field
constexpr uint16_t HeapOverflow = 203;

// The fixed values that stand in for a preset's "Level 1" and "Level 2".
constexpr double ShaperA = 0.09;
constexpr double ShaperB = 2000000;

void PrintBanner() {
  RtWriteLn("Config file converter from version 3.0 to 3.3 for");
  RtWriteLn("Tonvarka v3.3 for SB16 by the zul33 project");
  RtWriteLn("(c) 2026 The zul33 project, free software");
  RtWriteLn("Web page : https://zul33.example.org");
  RtWriteLn("E-mail   : zul33@example.org");
}

// DOS reports no error when a read stops at the end of the file, so the byte count is checked as
// well and a short read becomes error 100.
void ReadExactly(uint16_t handle, void* buffer, uint16_t count) {
  uint16_t done;
  if (uint16_t err = DosRead(handle, buffer, count, done)) FileError(err, "ReadV30Config");
  if (done != count) FileError(DiskReadError, "ReadV30Config");
}

void* Allocate(uint32_t size) {
  void* block = RtGetMem(size);
  if (!block) RtRunError(HeapOverflow, "zulconv");
  return block;
}

// The blocks that zul33 keeps on the heap, with every preset table cleared.
void AllocateBlocks() {
  for (auto& table : presetTables) {
    table = static_cast<PresetTable*>(Allocate(sizeof(PresetTable)));
    std::memset(table, 0, sizeof(PresetTable));
  }
  presetParams = static_cast<PresetParams*>(Allocate(PresetCount * sizeof(PresetParams)));
  codePageTables = static_cast<uint8_t*>(Allocate(CodePageTableBytes));
}

// Releases the blocks in the reverse order of AllocateBlocks, then nulls the pointers so that none
// is left dangling.
void FreeBlocks() {
  RtFreeMem(codePageTables);
  RtFreeMem(presetParams);
  for (int p = PresetCount - 1; p >= 0; --p) RtFreeMem(presetTables[p]);
  codePageTables = nullptr;
  presetParams = nullptr;
  for (auto& table : presetTables) table = nullptr;
}

}  // namespace

// Needs the presetParams block from AllocateBlocks, since the decoded words are stored straight
// into it.
void ReadV30Config() {
  uint16_t handle;
  if (uint16_t err = DosOpen(v30FileName, dosmode::Read, handle)) FileError(err, "ReadV30Config");
  for (uint8_t& b : v30Config.lead) ReadExactly(handle, &b, 1);
  ReadExactly(handle, v30Config.mixer, sizeof v30Config.mixer);
  ReadExactly(handle, v30Config.presetBlock, sizeof v30Config.presetBlock);
  if (uint16_t err = DosClose(handle)) FileError(err, "ReadV30Config");
  std::memcpy(mixerState.b, v30Config.mixer, sizeof mixerState.b);
  const uint8_t* params = v30Config.presetBlock;
  for (int p = 0; p < PresetCount; ++p)
    for (int r = 0; r < ParamCount; ++r) {
      // A preset takes 56 bytes, 28 words with the low byte first: for p = 1 and r = 2 the offset
      // is 56 + 4 = 60, and bytes 0x34, 0x12 there give 0x1234.
      const uint8_t* w = params + 56 * p + 2 * r;
      presetParams[p].words[r] = uint16_t(w[0] | (w[1] << 8));
    }
}

// The weights depend on ShaperB and not on the entry, so one fill serves the whole table. Each
// magnitude is scaled to 40 percent: 250 is stored as 100.
void ComputeShaperTable() {
  double weights[2 * DistEntries - 1];
  FillSearchWeights(ShaperB, weights);
  for (int j = 1; j <= DistEntries; ++j)
    shaperTable[j - 1] = int16_t((40 * DistortionMagnitude(j, ShaperA, weights)) / 100);
}

void SetEchoStartValues() {
  // Resets the whole record, so it has to come before the single values or it would wipe them.
  echoSettings = EchoSettings{};
  echoSettings.delay = 5000;
  echoSettings.decay = 100;
  echoSettings.tapDelay[0] = 2000;
  echoSettings.tapDecay[0] = 50;
  echoSettings.volume = 1000;
}

// PackConfig is handed only the buffer, so whatever it packs must already stand in the globals,
// including the settings made here.
void WriteV33Config() {
  viewMode = ViewText;
  currentPreset = 1;
  selectedParam = 1;
  selectedVolume = 1;
  distortionOn = 0;
  reverbOn = 0;
  static uint8_t bytes[ConfigFileSize];
  PackConfig(bytes);
  WriteConfigBytes(bytes, "WriteV33Config");
}

// Both refusals return before AllocateBlocks, so they have nothing to free and leave no new file.
bool RunConverter() {
  PrintBanner();
  RtWriteLn();
  if (!FileExists(v30FileName)) {
    RtWriteLn("File ZUL30.CFG not found");
    RtWriteLn();
    return false;
  }
  if (FileSize(v30FileName) != V30FileSize) {
    RtWriteLn("File ZUL30.CFG damaged");
    RtWriteLn();
    return false;
  }
  // The blocks must exist before BuildCodePageTables and ReadV30Config write into them.
  AllocateBlocks();
  BuildCodePageTables(codePageTables);
  SetEchoStartValues();
  RtWriteLn("----------------------------");
  RtWrite("D,");
  ComputeShaperTable();
  ReadV30Config();
  for (int p = 1; p <= PresetCount; ++p) {
    // Works on the parameters that ReadV30Config stored, so the loop has to follow it. The
    // progress line ends up as D,1,2 and so on to 12, with no comma after the last.
    CalculatePreset(p);
    RtWrite(std::to_string(p) + (p < PresetCount ? "," : ""));
  }
  RtWriteLn();
  // Has to run before FreeBlocks, which gives up the computed tables that the new file carries.
  WriteV33Config();
  FreeBlocks();
  RtWriteLn("Ok");
  RtWriteLn();
  return true;
}
