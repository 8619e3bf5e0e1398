// File helpers shared by both programs, and the hexadecimal formatting of
// the card report.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

// True when the file opens with the given access and the name is not empty.
// Files the program only reads are checked for reading; one it writes back
// (zul33.cfg) for reading and writing, so a read-only one counts as missing.
// Never fails.
bool FileExists(const std::string& name, uint8_t accessMode = dosmode::Read);
// Size in bytes; any failure is a run-time error.
uint32_t FileSize(const std::string& name);
std::string HexByte(uint8_t value);
std::string HexWord(uint16_t value);
// The run-time error of a failed file operation (the DOS error number).
[[noreturn]] void FileError(uint16_t dosError, const char* location);
