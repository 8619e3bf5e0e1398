// Host files that the machine and the tools read or write whole.
//  - Reads take only regular files of a bounded size: a device or a pipe
//    could feed them forever or block them for good.
//  - A replacement writes a new file under a name unique to this process,
//    created exclusively beside the file it replaces (beside a symbolic
//    link's target, so the save goes through the link), with that file's
//    mode, and renames it onto the file at the end. Until then the old file
//    stays as it was, whatever ends the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The whole of a regular file of at most maxBytes bytes; false with a
// message naming the file otherwise.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error);
// False with a message when path names something other than a regular file
// (a folder, a pipe, a device); a missing file passes.
bool RefuseSpecialFile(const std::string& path, std::string& error);

struct FileReplacement {
  int fd = -1;         // open (read and write) while the replacement is under way
  int slot = -1;       // its place in the list a signal handler may commit
  std::string temp;    // the new file's host path
  std::string target;  // the file it replaces (a link's target)
};

// Removes what replacements of this file by processes that no longer run
// left behind (killed before they could clean up): files of this user named
// NAME.PID.$$$ or NAME.PID-N.$$$ beside the file (beside a link's target).
// A file of a process that still runs, or of this one, stays.
void RemoveStaleReplacements(const std::string& path);
// The same for several files, each folder read once.
void RemoveStaleReplacements(const std::vector<std::string>& paths);

// Creates the new file, after removing stale replacements of the same file. False with a message (errno is left as the failing
// call set it) when the target is not a regular file or the folder takes no
// new file.
// `readableWhenCut`: a run ended at once by a signal still puts the file in
// place (a recording, readable up to there); otherwise it is removed (a
// file that must be whole or not at all).
bool BeginReplacement(const std::string& path, FileReplacement& r, std::string& error, bool readableWhenCut = false);
// Renames the new file onto its target (closing it first when still open);
// on failure the new file is removed and false returned.
bool CommitReplacement(FileReplacement& r);
// Removes the new file; the old one stays. Safe on an empty replacement.
void DiscardReplacement(FileReplacement& r);
// A whole file of `size` bytes through a replacement: false when it could
// not be written whole, the old file then as it was.
bool ReplaceWholeFile(const std::string& path, const void* data, size_t size, std::string& error);

// A WAV replacement written through `fd`: should a signal end the run at
// once, its RIFF and data sizes are first set from the file's length, so the
// file reads up to there. Unwatch before the file is closed.
void WatchWavSizes(const FileReplacement& r, int fd);
void UnwatchWavSizes(const FileReplacement& r);

// For a signal handler, with only async-signal-safe calls (rename, unlink,
// fstat, pwrite):
// a run ended at once puts the replacements readable when cut in place and
// removes the others; a crash removes them all.
void EndReplacementsAtOnce();
void DiscardReplacementsAtOnce();

// Whether two paths name the same existing file (device and inode).
bool SameHostFile(const std::string& a, const std::string& b);
