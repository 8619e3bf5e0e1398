// DOS names on the host's file system. Drives map to host folders (C: is the
// host root unless a mount says otherwise), both "\" and "/" separate, names
// resolve case-insensitively.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DosDrive {
  bool present = false;
  std::string hostRoot;     // host folder of the drive's root, without a trailing "/"
  std::string currentDir;   // DOS form without drive and leading "\", e.g. "MUSIC\ROCK"
  std::string currentHost;  // the host folder currentDir was found in (hostRoot for the root)
};

void DosPathInit(const std::vector<std::pair<char, std::string>>& mounts, const std::string& hostCwd);
DosDrive* DriveOf(uint8_t driveIndex);  // 0 = A:, nullptr when absent
uint8_t CurrentDriveIndex();
void SetCurrentDriveIndex(uint8_t driveIndex);

struct ResolvedPath {
  uint8_t drive = 0;
  std::vector<std::string> dosParts;   // canonical DOS components (upper case)
  std::string hostPath;                // host path of the whole name
  bool exists = false;                 // the last component exists on the host
  bool parentExists = false;           // every component but the last exists
};

// Resolves a DOS name (absolute or relative to the drive's current directory).
// Returns a DOS error: 0, 3 (path not found) or 15 (invalid drive).
uint16_t ResolveDosPath(const std::string& name, ResolvedPath& out);
// "C:\MUSIC\SONG.MID" for a resolved path.
std::string CanonicalDosName(const ResolvedPath& path);
// The DOS name of a host path ("" when no drive holds it).
std::string DosNameOfHostPath(const std::string& hostPath);
// The DOS form of a host directory entry name: upper case, and a stable short
// alias (NAME~1.EXT) for a name that does not fit 8.3.
std::string DosEntryName(const std::string& hostDir, const std::string& hostName);
// Every entry of a host folder but "." and ".." as (host name, DOS name), in
// byte order of the host names; cached until the folder changes.
const std::vector<std::pair<std::string, std::string>>& HostFolderNames(const std::string& hostDir);
// Drops the cached folder names (after the machine itself changed a folder,
// which a coarse change time may not show).
void ForgetHostFolders();
void ForgetHostFolder(const std::string& hostDir);
