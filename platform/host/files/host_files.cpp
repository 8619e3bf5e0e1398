// Bounded reads of regular files, and whole-file replacements through a
// temporary name.
#include "platform/host/files/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

constexpr int MaxTempTries = 100;

// Replacements under way, where a signal handler can reach them: plain
// character arrays, armed by an atomic flag once they are filled in.
struct ReplacementSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
  bool readableWhenCut = false;
  std::atomic<int> wavFd{-1};   // a WAV file whose sizes to set, -1 for none
  off_t wavDataChunk = 0;       // where its "data" chunk header begins
  char temp[PATH_MAX];
  char target[PATH_MAX];
};
constexpr int SlotCount = 8;
ReplacementSlot slots[SlotCount];

int ArmSlot(const std::string& temp, const std::string& target, bool readableWhenCut) {
  if (temp.size() >= PATH_MAX || target.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SlotCount; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slots[i].temp, temp.c_str(), temp.size() + 1);
    std::memcpy(slots[i].target, target.c_str(), target.size() + 1);
    slots[i].readableWhenCut = readableWhenCut;
    slots[i].state.store(2);
    return i;
  }
  return -1;
}

void FreeSlot(int& slot) {
  if (slot >= 0) {
    slots[slot].wavFd.store(-1);
    slots[slot].state.store(0);
  }
  slot = -1;
}

void PutLe32(unsigned char* p, uint64_t v) {
  uint32_t n = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(n >> (8 * i));
}

// Async-signal-safe: the RIFF size and the data size from the length.
void SetWavSizes(const ReplacementSlot& s) {
  int fd = s.wavFd.load();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < s.wavDataChunk + 8) return;
  unsigned char size[4];
  PutLe32(size, uint64_t(st.st_size) - 8);
  (void)!::pwrite(fd, size, 4, 4);
  PutLe32(size, uint64_t(st.st_size - s.wavDataChunk - 8));
  (void)!::pwrite(fd, size, 4, s.wavDataChunk + 4);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path stands for: a symbolic link's final target when it has
// one, else the path itself (a dangling link is replaced as a link).
std::string TargetOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target = real;
  std::free(real);
  return target;
}

// The PID in a replacement's name "BASE.PID.$$$" or "BASE.PID-N.$$$" (the
// base compared without regard to case, as DOS names are); 0 when the name
// is not one.
pid_t ReplacementPid(const char* name, const std::string& base) {
  size_t length = std::strlen(name);
  if (length < base.size() + 6 || ::strncasecmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.' ||
      std::strcmp(name + length - 4, ".$$$") != 0)
    return 0;
  const char* p = name + base.size() + 1;
  const char* end = name + length - 4;
  long long pid = 0;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9' && pid < 1000000000) pid = pid * 10 + (*p++ - '0');
  if (p == digits || pid <= 0 || pid >= 1000000000) return 0;
  if (p < end) {  // "-N": a second file of that process
    if (*p++ != '-' || p == end) return 0;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p != end) return 0;
  }
  return pid_t(pid);
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

void RemoveStaleReplacements(const std::vector<std::string>& paths) {
  // The files' names by folder: each folder is read once.
  std::map<std::string, std::vector<std::string>> bases;
  for (const std::string& path : paths) {
    std::string target = TargetOf(path);
    std::string base = BaseOf(target);
    if (!base.empty()) bases[FolderOf(target)].push_back(base);
  }
  for (const auto& [folder, names] : bases) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      pid_t pid = 0;
      for (const std::string& base : names)
        if ((pid = ReplacementPid(e->d_name, base)) != 0) break;
      if (pid == 0 || pid == ::getpid() || ProcessRuns(pid)) continue;
      std::string stale = folder + "/" + e->d_name;
      struct stat st;
      // Only the ordinary files this user made; a link or folder under such a
      // name is someone else's doing and stays.
      if (::lstat(stale.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
      ::unlink(stale.c_str());
    }
    ::closedir(dir);
  }
}

void RemoveStaleReplacements(const std::string& path) { RemoveStaleReplacements(std::vector<std::string>{path}); }

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error) {
  // O_NONBLOCK: opening a pipe with no writer must not wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    ok = false;
  } else if (ok && uint64_t(st.st_size) > maxBytes) {
    error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    ok = false;
  }
  bytes.clear();
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) error = "cannot read " + path + ": " + std::strerror(errno);
        break;  // the file shrank while being read: what there was
      }
      got += size_t(n);
    }
    ok = error.empty();
    bytes.resize(got);
  }
  ::close(fd);
  return ok;
}

bool RefuseSpecialFile(const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  error = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file (a device or a pipe)");
  return false;
}

bool BeginReplacement(const std::string& path, FileReplacement& r, std::string& error, bool readableWhenCut) {
  r = FileReplacement{};
  r.target = TargetOf(path);
  struct stat old;
  bool exists = ::stat(r.target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    RefuseSpecialFile(r.target, error);
    errno = EISDIR;
    return false;
  }
  RemoveStaleReplacements(r.target);
  std::string stem = FolderOf(r.target) + "/" + BaseOf(r.target) + "." + std::to_string(::getpid());
  mode_t mode = exists ? (old.st_mode & 07777) : 0666;
  // A signal that ends the run at once must find the new file in the list
  // it cleans up: none is taken between its creation and its entry there.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&ending, sig);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  for (int n = 0; n < MaxTempTries && r.fd < 0; ++n) {
    r.temp = stem + (n ? "-" + std::to_string(n) : "") + ".$$$";
    // Never through a link someone left under that name, never onto a file.
    r.fd = ::open(r.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : mode);
    if (r.fd < 0 && errno != EEXIST) break;
  }
  if (r.fd < 0) {
    int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    error = "cannot write " + path + ": " + std::strerror(e);
    r.temp.clear();
    errno = e;
    return false;
  }
  r.slot = ArmSlot(r.temp, r.target, readableWhenCut);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (exists) (void)::fchmod(r.fd, mode);  // the old file's mode, whatever the umask
  return true;
}

bool CommitReplacement(FileReplacement& r) {
  if (r.temp.empty()) return false;
  bool ok = true;
  if (r.fd >= 0 && ::close(r.fd) != 0) ok = false;
  r.fd = -1;
  if (ok && ::rename(r.temp.c_str(), r.target.c_str()) != 0) ok = false;
  int e = errno;
  if (!ok) ::unlink(r.temp.c_str());
  FreeSlot(r.slot);
  r.temp.clear();
  errno = e;
  return ok;
}

void DiscardReplacement(FileReplacement& r) {
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  if (!r.temp.empty()) ::unlink(r.temp.c_str());
  FreeSlot(r.slot);
  r.temp.clear();
}

bool ReplaceWholeFile(const std::string& path, const void* data, size_t size, std::string& error) {
  FileReplacement file;
  if (!BeginReplacement(path, file, error)) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t put = 0;
  while (put < size) {
    ssize_t n = ::write(file.fd, bytes + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += size_t(n);
  }
  if (put == size && CommitReplacement(file)) return true;
  error = "cannot write " + path + ": " + std::strerror(errno ? errno : EIO);
  DiscardReplacement(file);
  return false;
}

void WatchWavSizes(const FileReplacement& r, int fd) {
  if (r.slot < 0) return;
  unsigned char head[512];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 12 || std::memcmp(head, "RIFF", 4) != 0) return;
  for (ssize_t pos = 12; pos + 8 <= n;) {
    uint32_t size = uint32_t(head[pos + 4] | head[pos + 5] << 8 | head[pos + 6] << 16 | uint32_t(head[pos + 7]) << 24);
    if (std::memcmp(head + pos, "data", 4) == 0) {
      slots[r.slot].wavDataChunk = pos;
      slots[r.slot].wavFd.store(fd);
      return;
    }
    pos += 8 + ssize_t(size) + (size & 1);
  }
}

void UnwatchWavSizes(const FileReplacement& r) {
  if (r.slot >= 0) slots[r.slot].wavFd.store(-1);
}

void EndReplacementsAtOnce() {
  for (auto& s : slots) {
    int armed = 2;
    if (!s.state.compare_exchange_strong(armed, 1)) continue;
    if (s.readableWhenCut) SetWavSizes(s);
    if (!s.readableWhenCut || ::rename(s.temp, s.target) != 0) ::unlink(s.temp);
  }
}

void DiscardReplacementsAtOnce() {
  for (auto& s : slots) {
    int armed = 2;
    if (s.state.compare_exchange_strong(armed, 1)) ::unlink(s.temp);
  }
}

bool SameHostFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
