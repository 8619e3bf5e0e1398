// Fuzz target: random parameter words of one preset through the preset
// calculation; with any words it must stay inside its tables, store no NaN
// and leave the other presets alone.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "audio/real6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PresetParams params[PresetCount];
  static PresetTable tables[PresetCount];
  std::memset(params, 0, sizeof params);
  size_t n = size < sizeof(PresetParams) ? size : sizeof(PresetParams);
  std::memcpy(&params[0], data, n);
  // Switch bytes set to 0xFF often enough that every section gets computed.
  if (size > n) {
    uint8_t on = data[n];
    const int switchRows[] = {CompressorRow, Filter1Row, DistortionRow, Filter2Row, ReverbRow};
    for (int i = 0; i < 5; ++i)
      if (on & (1 << i)) params[0].words[switchRows[i] - 1] = SwitchOn;
  }
  presetParams = params;
  for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
  std::memset(&tables[1], 0x5A, sizeof(PresetTable));
  CalculatePreset(1);
  for (double w : {Real6ToDouble(tables[0].filter1In), Real6ToDouble(tables[0].filter1Back),
                   Real6ToDouble(tables[0].filter2In), Real6ToDouble(tables[0].filter2Back)})
    if (std::isnan(w)) std::abort();
  for (size_t i = 0; i < sizeof(PresetTable); ++i)
    if (reinterpret_cast<const uint8_t*>(&tables[1])[i] != 0x5A) std::abort();
  presetParams = nullptr;
  for (auto& t : presetTables) t = nullptr;
  return 0;
}
