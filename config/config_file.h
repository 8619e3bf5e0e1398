// The configuration file "zul33.cfg": 12204 bytes, read whole at start and
// written whole at the orderly end.
#pragma once
#include <cstdint>

constexpr uint32_t ConfigFileSize = 12204;
extern const char* const configFileName;

void LoadConfig();
void SaveConfig();
// The file's bytes from the program's state, and back (no file access).
void PackConfig(uint8_t out[ConfigFileSize]);
void UnpackConfig(const uint8_t in[ConfigFileSize]);
