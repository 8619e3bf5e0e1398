// Preset calculation.
#include "audio/preset_calc.h"

void CalculatePreset(int) {}
void CalculateCurrentPreset() {}
void CalculateAllPresets() {}
