// The preset model: twelve presets, each as 28 editable parameter words
// (PresetParams) and as the computed record the effect chain reads
// (PresetTable, 827 packed bytes, the layout of the configuration file).
#pragma once
#include <cstdint>

#include "audio/real6.h"

constexpr int PresetCount = 12;
constexpr int ParamCount = 28;
constexpr uint16_t SwitchOn = 65535;

// One preset's parameters; row r (1 to 28) is words[r - 1].
struct PresetParams {
  uint16_t words[ParamCount];
};
static_assert(sizeof(PresetParams) == 56);

struct ParamRange {
  uint16_t min;
  uint16_t max;
  uint16_t step;
  uint16_t fastStep;
};

// Rows of the range table and the panel's labels, indexed by row - 1.
extern const ParamRange paramRanges[ParamCount];
extern const char* const paramLabels[ParamCount];
// The switch rows (1, 5, 8, 12, 15); a switch is on when it holds SwitchOn.
constexpr int CompressorRow = 1;
constexpr int Filter1Row = 5;
constexpr int DistortionRow = 8;
constexpr int Filter2Row = 12;
constexpr int ReverbRow = 15;

#pragma pack(push, 1)
struct PresetTable {
  uint8_t compOn;
  int16_t compCurve[128];   // entry k (1..128) is compCurve[k - 1]
  uint8_t distOn;
  int16_t distCurve[256];   // entry k (1..256) is distCurve[k - 1]
  uint8_t filter1On;
  Real6 filter1In;
  Real6 filter1Back;
  uint16_t filter1Volume;
  uint8_t filter2On;
  Real6 filter2In;
  Real6 filter2Back;
  uint16_t filter2Volume;
  uint8_t revOn;
  uint16_t revDelay;
  uint16_t revDecay;
  uint16_t revTapDelay[5];
  uint16_t revTapDecay[5];
  uint16_t revVolume;
};
#pragma pack(pop)
static_assert(sizeof(PresetTable) == 827);

// The heap blocks of the presets (allocated at start-up): parameters of all
// twelve presets in one 672-byte block, and one table record per preset.
extern PresetParams* presetParams;            // presetParams[p - 1], p = 1..12
extern PresetTable* presetTables[PresetCount]; // presetTables[p - 1]
extern uint8_t currentPreset;                 // 1..12 (F1 to F12)
