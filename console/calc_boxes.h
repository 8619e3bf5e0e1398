// The preset calculation under its box, as the key commands start it.
#pragma once

// The current preset, under "Calculating Preset...".
void CalculateCurrentPreset();
// Presets 1 to 12 under "Calculating Presets..." with a mark for each one
// done; Esc held while a distortion curve is computed stops after that preset.
void CalculateAllPresets();
