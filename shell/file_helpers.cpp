// File helpers.
#include "shell/file_helpers.h"

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"

bool FileExists(const std::string& name, uint8_t accessMode) {
  if (name.empty()) return false;
  uint16_t handle;
  if (DosOpen(name, accessMode, handle) != doserr::Ok) return false;
  DosClose(handle);
  return true;
}

uint32_t FileSize(const std::string& name) {
  uint16_t handle;
  if (uint16_t err = DosOpen(name, dosmode::Read, handle)) FileError(err, "FileSize");
  uint32_t size = 0;
  if (uint16_t err = DosSeek(handle, 0, 2, size)) FileError(err, "FileSize");
  if (uint16_t err = DosClose(handle)) FileError(err, "FileSize");
  return size;
}

std::string HexByte(uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{digits[value >> 4], digits[value & 15]};
}

std::string HexWord(uint16_t value) { return HexByte(uint8_t(value >> 8)) + HexByte(uint8_t(value)); }

void FileError(uint16_t dosError, const char* location) { RtRunError(dosError, location); }
