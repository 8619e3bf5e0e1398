// DOS directory search (INT 21h functions 4Eh and 4Fh) and the drive queries
// (IOCTL 44h subfunctions 09h and 0Eh) on the host's file system.
//
// Host entries look to a DOS program as they would on a DOS disk: names in
// 8.3 form (long names as their short aliases), "." and ".." in every
// directory but a root, dot-files hidden, read-only when the owner may not
// write, archive on every ordinary file. Other kinds of host entry (devices,
// pipes, sockets, broken links) are not listed.
#pragma once
#include <cstdint>
#include <string>

namespace dosattr {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t VolumeLabel = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
}  // namespace dosattr

// The result record of a search (what DOS leaves in the transfer area).
struct DosSearchRec {
  uint32_t search = 0;  // which search find next continues; 0 when none
  uint8_t attr = 0;
  uint16_t time = 0;    // DOS packed time and date of the last change
  uint16_t date = 0;
  uint32_t size = 0;
  char name[13] = {};   // 8.3, upper case, zero-terminated
};

// Starts a search for `pattern` (a path whose last part may hold "*" and
// "?"). Ordinary files always match; hidden, system and directory entries
// only when `attributes` has their bit. Returns 0 with the first entry, 3
// when the directory does not exist or cannot be read, 18 when nothing matches.
uint16_t DosFindFirst(const std::string& pattern, uint16_t attributes, DosSearchRec& rec);
// The next entry of the search that `rec` came from; 18 at the end.
uint16_t DosFindNext(DosSearchRec& rec);

// IOCTL 09h, "is the drive remote" (drive 1 = A:). Fails with 15 (carry set)
// for a drive that does not exist; our drives are all local.
uint16_t DosIoctlIsRemote(uint8_t drive, bool& remote);
// IOCTL 0Eh, "get logical drive map" (drive 1 = A:). For a present drive AL
// is 0: every drive here is a device of its own with one letter. Fails with
// 15 for a drive that does not exist.
uint16_t DosIoctlDriveMap(uint8_t drive, uint8_t& al);

// True when the DOS wildcard pattern (8.3 form, "*.*" matches every name)
// matches the 8.3 name.
bool DosWildcardMatch(const std::string& pattern, const std::string& name);
