// The preset calculation: parameters of a preset into its computed table.
#pragma once

// Preset n (1 to 12): reads its parameters, writes its table; draws nothing.
void CalculatePreset(int n);
void CalculateCurrentPreset();
void CalculateAllPresets();
