// The configuration converter: a "zul30.cfg" of the previous version into a
// "zul33.cfg" with computed preset tables and the start values of all else.
#pragma once
#include <cstdint>

constexpr uint32_t V30FileSize = 2061;
extern const char* const v30FileName;

// The previous version's file: five settings bytes (not used), the mixer
// record and a 2016-byte preset block whose first 672 bytes are the
// parameters of the twelve presets.
struct V30Config {
  uint8_t lead[5];
  uint8_t mixer[40];
  uint8_t presetBlock[2016];
};
static_assert(sizeof(V30Config) == V30FileSize);

extern V30Config v30Config;

// Reads "zul30.cfg" into v30Config, the mixer record and the parameters.
void ReadV30Config();
// The global distortion table, computed as a preset's distortion curve is,
// with fixed values in place of the preset's parameters.
void ComputeShaperTable();
// The global reverberator's start values.
void SetEchoStartValues();
// Sets the six leading bytes and writes the whole "zul33.cfg".
void WriteV33Config();
// The whole run of zulconv: banner, checks, progress, the new file. False
// when it refused (no "zul30.cfg", or one of the wrong size).
bool RunConverter();
