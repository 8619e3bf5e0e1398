// Preset model state.
#include "audio/preset_model.h"

PresetParams* presetParams = nullptr;
PresetTable* presetTables[PresetCount] = {};
uint8_t currentPreset = 1;
