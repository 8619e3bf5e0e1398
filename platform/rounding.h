// Rounding of audio values to integers, inline for the per-sample paths.
#pragma once

// std::lround(v) limited to lo..hi: nearest, halves away from zero; NaN
// gives lo. Without a library call or a branch on the value, as the analogue
// path and the file output round every sample.
inline int RoundClamped(double v, int lo, int hi) {
  v = v >= lo ? v : lo;  // NaN too
  v = v <= hi ? v : hi;
  int t = int(v);  // towards zero
  double fraction = v - t;
  return t + int(fraction >= 0.5) - int(fraction <= -0.5);
}
