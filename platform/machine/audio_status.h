// What the audio back-end is doing (and the keys the machine had to drop),
// for the terminal's status line: a plain snapshot that any thread may take
// while the machine runs.
#pragma once
#include <cstdint>
#include <string>

struct AudioStatus {
  std::string backEnd;       // "jack", "alsa", "null", "file"; "" when the program has no audio
  std::string state;         // "running", "silent, no JACK server, no ALSA device", ...
  uint64_t xruns = 0;        // the server's or the device's xruns
  uint64_t latePeriods = 0;  // periods whose output was not ready in time
  uint64_t lateSamples = 0;  // samples of those periods
  uint64_t lostNanos = 0;    // sound lost to outages (a lost or stalled server), the current one too
  uint64_t keysDropped = 0;  // taps that came faster than the program took them
  double heldSeconds = 0;    // the last (or current) stand-still of the main loop
  std::string heldReason;    // "file selector" (waiting for a key) or "busy"; "" when none
};

AudioStatus AudioStatusSnapshot();
