// Preset model state and the constant table of the 28 parameters.
#include "audio/preset_model.h"

PresetParams* presetParams = nullptr;
PresetTable* presetTables[PresetCount] = {};
uint8_t currentPreset = 1;

namespace {

constexpr ParamRange Switch = {0, 65535, 65535, 65535};
constexpr ParamRange Volume = {0, 2000, 10, 100};
constexpr ParamRange Period = {0, 40000, 100, 1000};
constexpr ParamRange DistLevel = {1, 200, 1, 10};
constexpr ParamRange TapDelay = {0, 2000, 10, 100};
constexpr ParamRange Percent = {0, 100, 10, 50};

}  // namespace

const ParamRange paramRanges[ParamCount] = {
    Switch, {0, 9, 1, 5}, {10, 1000, 10, 100}, Volume,     // compressor
    Switch, Period, Volume,                                // filter 1
    Switch, DistLevel, DistLevel, Volume,                  // distortion
    Switch, Period, Volume,                                // filter 2
    Switch, {0, 5000, 10, 100}, Percent,                   // reverberator
    TapDelay, Percent, TapDelay, Percent, TapDelay, Percent,
    TapDelay, Percent, TapDelay, Percent, Volume,
};

const char* const paramLabels[ParamCount] = {
    "Compressor", "Level 1", "Level 2", "Volume",
    "Filter 1", "Period", "Volume",
    "Distortion", "Level 1", "Level 2", "Volume",
    "Filter 2", "Period", "Volume",
    "Reverberator", "Delay", "Decay",
    "Delay1", "Decay1", "Delay2", "Decay2", "Delay3", "Decay3",
    "Delay4", "Decay4", "Delay5", "Decay5", "Volume",
};
