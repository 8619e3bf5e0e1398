// The configuration file "zul33.cfg": 12204 bytes, read whole at start and
// written whole at the orderly end.
#pragma once
#include <cstdint>

constexpr uint32_t ConfigFileSize = 12204;
extern const char* const configFileName;
extern const char* const configTempName;  // the new contents before they replace the file

void LoadConfig();
void SaveConfig();
// Replaces "zul33.cfg" in the current directory with `bytes`: they go to a
// temporary file beside it, are flushed to the disk and only then renamed
// over it. Any failure removes the temporary file, leaves "zul33.cfg" as it
// was and ends the program with the run-time error at `location`.
void WriteConfigBytes(const uint8_t bytes[ConfigFileSize], const char* location);
// The file's bytes from the program's state, and back (no file access).
void PackConfig(uint8_t out[ConfigFileSize]);
void UnpackConfig(const uint8_t in[ConfigFileSize]);
