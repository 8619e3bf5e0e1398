// DOS file and directory services over POSIX files.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos_path.h"
#include "platform/host/files/host_files.h"
#include "platform/host/files/text_code_page.h"

namespace {

// Carries out DOS file calls with POSIX ones. A name is resolved to a host path, and opening it
// puts a host descriptor in the first free slot of a table; the slot's number is the DOS handle,
// which later calls turn back into the descriptor. Calls that make or remove names also drop the
// folder listings read earlier, so the next lookup sees the change. DosInit has to run first:
// until it does, the slots hold 0, which is a valid descriptor, instead of the -1 that marks a
// free one.
constexpr int MaxHandles = 20;
constexpr int FirstFileHandle = 5;  // 0 to 4 are the standard devices

int hostFds[MaxHandles];
// A non-empty temp marks the handle as a replacement, and the closing functions choose their path
// by it.
FileReplacement replacements[MaxHandles];  // the handles that write a replacement
std::string programPath;
uint16_t textCodePage = 0;
// Bytes that DosWrite may still store, over all handles together; negative means no limit.
int64_t writeLimit = -1;

// A file was made or removed in the folder of `hostPath`: that folder's
// names are read again (its change time may be too coarse to show it); the
// other folders stay as they were read.
void ForgetFolderOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  // "/a/b.txt" forgets "/a"; "/b.txt" forgets "", the form the host's root has here.
  ForgetHostFolder(slash == std::string::npos ? "" : hostPath.substr(0, slash));
}

// Codes without a case of their own become AccessDenied, so a failure cannot come out as Ok.
uint16_t ErrnoToDos(int e) {
  switch (e) {
    case ENOENT: return doserr::FileNotFound;
    case ENOTDIR: return doserr::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return doserr::AccessDenied;
    case EMFILE:
    case ENFILE: return doserr::TooManyOpenFiles;
    case EBADF: return doserr::InvalidHandle;
    case ENOSPC:
    case EIO: return doserr::WriteFault;
    default: return doserr::AccessDenied;
  }
}

// The lowest free slot from 5 up, so at most 15 files are open at once; -1 when all are taken.
int FreeHandle() {
  for (int h = FirstFileHandle; h < MaxHandles; ++h)
    if (hostFds[h] < 0) return h;
  return -1;
}

// Gives -1 for a number outside the table as well as for a free slot, so callers need one test for
// both.
int FdOf(uint16_t handle) { return handle < MaxHandles ? hostFds[handle] : -1; }

uint16_t OpenHost(const std::string& name, int flags, uint16_t& handle) {
  ResolvedPath path;
  if (uint16_t err = ResolveDosPath(name, path)) return err;
  if (!(flags & O_CREAT) && !path.exists) return doserr::FileNotFound;
  struct stat st;
  // These checks come before the open, because O_TRUNC would already have emptied a read-only
  // file. When stat fails, as for a file yet to be created, the open itself decides.
  if (::stat(path.hostPath.c_str(), &st) == 0) {
    // Only ordinary files open: a device or pipe could block a read forever.
    if (!S_ISREG(st.st_mode)) return doserr::AccessDenied;
    // A file without the owner's write bit is read-only to DOS, whoever runs us.
    bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
    if (writing && !(st.st_mode & S_IWUSR)) return doserr::AccessDenied;
  }
  // Looked for before the open, so a full table neither creates nor truncates a file.
  int h = FreeHandle();
  if (h < 0) return doserr::TooManyOpenFiles;
  int fd = ::open(path.hostPath.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToDos(errno);
  // A UTF-8 text reads as its characters in the display's code page.
  if (!(flags & O_CREAT) && (flags & O_ACCMODE) != O_WRONLY) {
    // A negative result keeps the file's own descriptor. Otherwise the converted text takes its
    // place, and later reads and seeks count its bytes, not those of the UTF-8 file.
    if (int text = OpenAsCodePageText(fd, textCodePage); text >= 0) {
      ::close(fd);
      fd = text;
    }
  }
  hostFds[h] = fd;
  handle = uint16_t(h);
  if (flags & O_CREAT) ForgetFolderOf(path.hostPath);
  return doserr::Ok;
}

}  // namespace

void DosInit(const DosOptions& options) {
  DosCloseAll();
  ForgetHostFolders();
  DosPathInit(options.mounts, options.hostCwd);
  programPath = DosNameOfHostPath(options.programHostPath);
  textCodePage = options.textCodePage;
  writeLimit = -1;
}

// The slots start as 0, not -1, so the first call must only mark them free; without the flag it
// would close descriptor 0, the process's standard input.
void DosCloseAll() {
  static bool initialised = false;
  for (int h = 0; h < MaxHandles; ++h) {
    if (initialised && !replacements[h].temp.empty()) {
      DiscardReplacement(replacements[h]);  // closes the handle's file too
    } else if (initialised && hostFds[h] >= 0) {
      ::close(hostFds[h]);
    }
    hostFds[h] = -1;
  }
  initialised = true;
}

uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t& handle) {
  int flags;
  // Only the low three bits choose the access; the sharing bits above are ignored, so 0x42 opens
  // for reading and writing like 2.
  switch (accessMode & 7) {
    case dosmode::Read: flags = O_RDONLY; break;
    case dosmode::Write: flags = O_WRONLY; break;
    case dosmode::ReadWrite: flags = O_RDWR; break;
    default: return doserr::InvalidAccessCode;
  }
  return OpenHost(name, flags, handle);
}

uint16_t DosCreate(const std::string& name, uint16_t& handle) {
  return OpenHost(name, O_RDWR | O_CREAT | O_TRUNC, handle);
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  int fd = FdOf(handle);
  if (fd < 0) return doserr::InvalidHandle;
  // At the end of the file this gives 0, which goes back as Ok with nothing done.
  ssize_t n = ::read(fd, buffer, count);
  // The handle is known to be open here, so EBADF means that it was opened for writing only.
  if (n < 0) return errno == EBADF ? doserr::AccessDenied : doserr::ReadFault;
  done = uint16_t(n);
  return doserr::Ok;
}

// A full disk is not an error to DOS: the call succeeds and `done` falls short of `count`. With a
// limit of 100, three writes of 60 bytes store 60, 40 and 0, and each returns Ok.
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  int fd = FdOf(handle);
  if (fd < 0) return doserr::InvalidHandle;
  size_t allowed = count;
  if (writeLimit >= 0) {
    allowed = size_t(std::min<int64_t>(writeLimit, count));
    writeLimit -= int64_t(allowed);
  }
  if (allowed == 0 && count > 0) return doserr::Ok;  // disk full: nothing stored
  ssize_t n = ::write(fd, buffer, allowed);
  if (n < 0) {
    if (errno == ENOSPC) return doserr::Ok;
    return errno == EBADF ? doserr::AccessDenied : doserr::WriteFault;
  }
  done = uint16_t(n);
  return doserr::Ok;
}

uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position) {
  int fd = FdOf(handle);
  if (fd < 0) return doserr::InvalidHandle;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd, offset, whence);
  // A seek to before the start of the file fails here and leaves the position as it was.
  if (pos < 0) return doserr::AccessDenied;
  // DOS positions have 32 bits: a host file beyond that reports the largest,
  // which every loader then finds too large, instead of its size cut short.
  position = pos > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(pos);
  return doserr::Ok;
}

uint16_t DosCommit(uint16_t handle) {
  int fd = FdOf(handle);
  if (fd < 0) return doserr::InvalidHandle;
  // EINVAL means that the descriptor does not support syncing, which counts as done.
  if (::fsync(fd) != 0 && errno != EINVAL) return doserr::WriteFault;
  return doserr::Ok;
}

uint16_t DosClose(uint16_t handle) {
  int fd = FdOf(handle);
  if (fd < 0) return doserr::InvalidHandle;
  // Freed before the close, so the handle can be used again even when the close reports an error.
  hostFds[handle] = -1;
  // A plain close gives a replacement up; only DosCloseReplacement commits it.
  if (!replacements[handle].temp.empty()) {
    DiscardReplacement(replacements[handle]);
    ForgetFolderOf(replacements[handle].target);
    return doserr::Ok;
  }
  if (::close(fd) != 0) return doserr::WriteFault;
  return doserr::Ok;
}

uint16_t DosCreateReplacement(const std::string& name, uint16_t& handle) {
  ResolvedPath path;
  if (uint16_t err = ResolveDosPath(name, path)) return err;
  if (!path.parentExists) return doserr::PathNotFound;
  struct stat st;
  if (::stat(path.hostPath.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return doserr::AccessDenied;
  int h = FreeHandle();
  if (h < 0) return doserr::TooManyOpenFiles;
  std::string error;
  if (!BeginReplacement(path.hostPath, replacements[h], error)) return ErrnoToDos(errno);
  // The replacement owns this descriptor; the copy in the table lets DosWrite and DosSeek work on
  // it as on any other handle. It is closed through the replacement, not by a close of its own.
  hostFds[h] = replacements[h].fd;
  handle = uint16_t(h);
  ForgetFolderOf(replacements[h].target);
  return doserr::Ok;
}

uint16_t DosCloseReplacement(uint16_t handle) {
  if (FdOf(handle) < 0) return doserr::InvalidHandle;
  // An ordinary handle is simply closed, so a caller need not know which kind it holds.
  if (replacements[handle].temp.empty()) return DosClose(handle);
  hostFds[handle] = -1;
  bool ok = CommitReplacement(replacements[handle]);
  // Saved at once, since forgetting the folder may change errno before it is translated.
  int e = errno;
  ForgetFolderOf(replacements[handle].target);
  return ok ? doserr::Ok : ErrnoToDos(e);
}

uint16_t DosDelete(const std::string& name) {
  ResolvedPath path;
  if (uint16_t err = ResolveDosPath(name, path)) return err;
  if (!path.exists) return doserr::FileNotFound;
  // For a directory unlink fails with EISDIR or EPERM, and both become AccessDenied.
  if (::unlink(path.hostPath.c_str()) != 0) return ErrnoToDos(errno);
  ForgetFolderOf(path.hostPath);
  return doserr::Ok;
}

uint16_t DosRename(const std::string& from, const std::string& to) {
  ResolvedPath a, b;
  if (uint16_t err = ResolveDosPath(from, a)) return err;
  if (!a.exists) return doserr::FileNotFound;
  if (uint16_t err = ResolveDosPath(to, b)) return err;
  // Compares the DOS drives, so a move between two drives is refused even when both lie on one
  // host file system.
  if (a.drive != b.drive) return 17;  // not the same device
  if (::rename(a.hostPath.c_str(), b.hostPath.c_str()) != 0) return ErrnoToDos(errno);
  // All folders, as the name may have moved from one to another, and renaming a directory changes
  // the path of everything below it.
  ForgetHostFolders();
  return doserr::Ok;
}

uint8_t DosGetDrive() { return CurrentDriveIndex(); }

uint8_t DosSetDrive(uint8_t drive) {
  SetCurrentDriveIndex(drive);
  // The same answer for every drive asked for, so it does not tell whether the change took effect.
  return 26;
}

uint16_t DosGetCurrentDir(uint8_t drive, std::string& path) {
  // 0 stands for the current drive and 1 for A:, while indexes start at 0 for A:, so 3 (C:)
  // becomes 2.
  uint8_t index = drive == 0 ? CurrentDriveIndex() : uint8_t(drive - 1);
  DosDrive* d = DriveOf(index);
  if (!d) return doserr::InvalidDrive;
  path = d->currentDir;
  return doserr::Ok;
}

uint16_t DosChangeDir(const std::string& name) {
  if (name.empty()) return doserr::PathNotFound;
  ResolvedPath path;
  if (uint16_t err = ResolveDosPath(name, path)) return err;
  struct stat st;
  if (!path.exists || ::stat(path.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::PathNotFound;
  std::string dir;
  // The parts GAMES and DATA give GAMES\DATA, with no drive or leading backslash; the root has no
  // parts and gives an empty string.
  for (size_t i = 0; i < path.dosParts.size(); ++i) {
    if (i) dir += '\\';
    dir += path.dosParts[i];
  }
  DriveOf(path.drive)->currentDir = dir;  // the drive's own current directory; the current drive stays
  DriveOf(path.drive)->currentHost = path.hostPath == "/" ? "" : path.hostPath;
  return doserr::Ok;
}

// Does not ask whether the file exists, so a missing one is no error here.
uint16_t DosTrueName(const std::string& name, std::string& fullPath) {
  if (name.empty()) return doserr::FileNotFound;
  ResolvedPath path;
  if (uint16_t err = ResolveDosPath(name, path)) return err;
  fullPath = CanonicalDosName(path);
  return doserr::Ok;
}

std::string DosProgramPath() { return programPath; }

// With 0, a write of one or more bytes to an open handle stores nothing, as on a full disk; a
// negative value lifts the limit, as DosInit does.
void DosSetWriteLimit(int64_t bytes) { writeLimit = bytes; }
