// DOS services (INT 21h) on the host's files. Every call returns a DOS
// error number, 0 for success.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace doserr {
constexpr uint16_t Ok = 0;
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t TooManyOpenFiles = 4;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t InvalidAccessCode = 12;
constexpr uint16_t InvalidDrive = 15;
constexpr uint16_t NoMoreFiles = 18;
constexpr uint16_t WriteFault = 29;
constexpr uint16_t ReadFault = 30;
}  // namespace doserr

namespace dosmode {
constexpr uint8_t Read = 0;
constexpr uint8_t Write = 1;
constexpr uint8_t ReadWrite = 2;
}  // namespace dosmode

struct DosOptions {
  std::vector<std::pair<char, std::string>> mounts;  // drive letter, host folder
  std::string hostCwd;                               // working directory at start
  std::string programHostPath;                       // the program file on the host
  uint16_t textCodePage = 0;  // UTF-8 texts read in this code page (0: as their bytes)
};

void DosInit(const DosOptions& options);
void DosCloseAll();

uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t& handle);
uint16_t DosCreate(const std::string& name, uint16_t& handle);  // create or truncate
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
// A write that stores fewer bytes than asked means the disk is full.
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// origin 0 start, 1 current, 2 end
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position);
uint16_t DosCommit(uint16_t handle);  // flush to the disk
uint16_t DosClose(uint16_t handle);
uint16_t DosDelete(const std::string& name);
uint16_t DosRename(const std::string& from, const std::string& to);  // replaces an existing target
// A whole new version of a file: a new file under a name unique to this
// process, created exclusively beside the file (beside a link's target on
// the host) with its mode. Written through the handle like any file, it
// takes the file's place at DosCloseReplacement; DosClose gives it up and
// the file stays as it was. Access denied when the file is read-only or its
// folder takes no new file.
uint16_t DosCreateReplacement(const std::string& name, uint16_t& handle);
uint16_t DosCloseReplacement(uint16_t handle);

uint8_t DosGetDrive();                      // 0 = A:
uint8_t DosSetDrive(uint8_t drive);         // returns the number of drive letters (26)
// The current directory of a drive (0 default, 1 = A:) without drive letter
// and leading backslash, as INT 21h function 47h gives it.
uint16_t DosGetCurrentDir(uint8_t drive, std::string& path);
uint16_t DosChangeDir(const std::string& path);
// Canonical full path (function 60h): "C:\MUSIC\SONG.MID".
uint16_t DosTrueName(const std::string& name, std::string& fullPath);
// The program file's own path, as DOS places it after the environment.
std::string DosProgramPath();

// Test hook: every write after this many bytes fails as a full disk would.
void DosSetWriteLimit(int64_t bytes);  // -1: no limit
