// File helpers shared by both programs, and the hexadecimal formatting of
// the card report.
#pragma once
#include <cstdint>
#include <string>

// True when the file opens with read-and-write access (so a read-only file
// counts as missing) and the name is not empty. Never fails.
bool FileExists(const std::string& name);
// Size in bytes; any failure is a run-time error.
uint32_t FileSize(const std::string& name);
std::string HexByte(uint8_t value);
std::string HexWord(uint16_t value);
// The run-time error of a failed file operation (the DOS error number).
[[noreturn]] void FileError(uint16_t dosError, const char* location);
