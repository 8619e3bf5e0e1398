// The preset calculation: parameters of a preset into its computed table.
#pragma once
#include <atomic>
#include <cstdint>

// Preset n (1 to 12): reads its parameters, writes its table; draws nothing.
void CalculatePreset(int n);
// The same, looking at `stopKey` (a key's held flag) after each entry of the
// distortion curve: true when it was seen held. The curve is finished whole
// either way; the caller decides what stops.
bool CalculatePresetWatching(int n, const std::atomic<uint8_t>& stopKey);

// The distortion model, also used for the converter's shaper table: weights
// for a "Level 2" steepness b, then the output magnitude of entry j (1 to
// 256) of a curve with the "Level 1" term a (the parameter over 10).
constexpr int DistEntries = 256;
void FillSearchWeights(double b, double weights[2 * DistEntries - 1]);
int DistortionMagnitude(int j, double a, const double* weights);
