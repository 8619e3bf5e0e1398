// The configuration file "zul33.cfg": 12204 bytes, read whole at start and
// written whole at the orderly end.
#pragma once
#include <cstdint>

constexpr uint32_t ConfigFileSize = 12204;
extern const char* const configFileName;

void LoadConfig();
void SaveConfig();
// Replaces "zul33.cfg" in the current directory with `bytes`: they go to a
// new file of this process beside it, are flushed to the disk and only then
// take its place. Any failure removes the new file, leaves "zul33.cfg" as it
// was and ends the program with the run-time error at `location`. Where the
// folder takes no new file, a "zul33.cfg" of the right size is written over
// in place instead.
void WriteConfigBytes(const uint8_t bytes[ConfigFileSize], const char* location);
// The file's bytes from the program's state, and back (no file access).
void PackConfig(uint8_t out[ConfigFileSize]);
void UnpackConfig(const uint8_t in[ConfigFileSize]);
