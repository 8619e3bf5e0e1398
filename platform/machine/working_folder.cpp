// The working folder of a program and the shipped files it is set up from.
#include "platform/machine/working_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/files/host_files.h"

namespace {

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "/";
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, size_t(n));
  return path.substr(0, path.rfind('/'));
}

// The name under which `name` is in `folder`, in any case ("" when it is not).
std::string FoundName(const std::string& folder, const char* name) {
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (::strcasecmp(e->d_name, name) == 0) found = e->d_name;
    ::closedir(dir);
  }
  return found;
}

bool HoldsAnyOwnFile(const std::string& folder, const ProgramInfo& info) {
  for (const char* const* own = info.ownFiles; *own; ++own)
    if (!FoundName(folder, *own).empty()) return true;
  return false;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("ZUL33_HOME"); home && *home) return home;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  return std::string(home && *home ? home : "/tmp") + "/.zul33";
}

bool MakeFolders(const std::string& path, std::string& error) {
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "cannot make the working folder " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// A shipped file copied into the working folder, writable by its owner (the
// configuration is saved there at exit).
bool CopyShipped(const std::string& from, const std::string& to, std::string& error) {
  std::string bytes;
  if (!ReadRegularFile(from, 1u << 20, bytes, error)) return false;
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  int savedErrno = errno;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + to + ": " + std::strerror(savedErrno);
    ::unlink(to.c_str());
  }
  return ok;
}

std::string Absolute(const std::string& start, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return start + "/" + path;
}

// Option values that are words, not host files.
bool IsWord(const std::string& value) {
  return value == "auto" || value == "none" || value == "terminal" || value == "jack";
}

// Every machine option that names a host file; a new one goes here.
void MakeOptionPathsAbsolute(const std::string& start, MachineOptions& o) {
  for (std::string* path : {&o.in, &o.out, &o.outDac, &o.screenDump, &o.midiMap, &o.keys, &o.midiIn, &o.webTokenFile})
    if (!IsWord(*path)) *path = Absolute(start, *path);
  for (auto& mount : o.mounts) mount.second = Absolute(start, mount.second);
}

// -tFILE and -mFILE name DOS files: a relative one becomes the host file
// from where the user stood, on drive C: whose root is the host's.
void MakeProgramNamesAbsolute(const std::string& start, int argc, char** argv) {
  static std::vector<std::string> names;
  names.reserve(size_t(argc));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 3 || arg[0] != '-' || (arg[1] != 't' && arg[1] != 'm')) continue;
    std::string name = arg.substr(2);
    if (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) continue;
    std::string dos = "C:" + start + "/" + name;
    for (char& c : dos)
      if (c == '/') c = '\\';
    names.push_back(arg.substr(0, 2) + dos);
    argv[i] = names.back().data();
  }
}

}  // namespace

bool SettleWorkingFolder(int argc, char** argv, MachineOptions& o, const ProgramInfo& info, std::string& error) {
  if (!info.ownFiles) return true;
  std::string exe = ExecutableFolder();
  std::string shipped = exe.substr(0, exe.rfind('/')) + "/share/" + info.name;
  std::string start = CurrentFolder();
  if (exe.empty() || FoundName(shipped, info.ownFiles[0]).empty() || HoldsAnyOwnFile(start, info)) return true;
  std::string home = HomeFolder();
  if (!MakeFolders(home, error)) return false;
  for (const char* const* own = info.ownFiles; *own; ++own) {
    if (!FoundName(home, *own).empty()) continue;
    std::string from = shipped + "/" + FoundName(shipped, *own);
    if (FoundName(shipped, *own).empty()) continue;
    if (!CopyShipped(from, home + "/" + *own, error)) return false;
    std::fprintf(stderr, "%s: %s set up from %s\n", info.name, (home + "/" + *own).c_str(), from.c_str());
  }
  MakeOptionPathsAbsolute(start, o);
  MakeProgramNamesAbsolute(start, argc, argv);
  if (::chdir(home.c_str()) != 0) {
    error = "cannot enter the working folder " + home + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string OwnFileProblems(const ProgramInfo& info) {
  std::string text;
  if (!info.ownFiles) return text;
  std::string folder = CurrentFolder();
  for (const char* const* own = info.ownFiles; *own; ++own) {
    std::string found = FoundName(folder, *own);
    std::string why;
    if (found.empty()) {
      why = "not in the working folder " + folder;
    } else if (int fd = ::open(found.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK); fd < 0) {
      // The program opens its files for reading and writing: a read-only
      // one counts as missing.
      why = std::string("cannot be opened for reading and writing: ") + std::strerror(errno);
    } else {
      struct stat st;
      // Without its owner's write bit a file is read-only to DOS, whoever runs us.
      if (::fstat(fd, &st) == 0 && !(st.st_mode & S_IWUSR))
        why = "cannot be opened for reading and writing: it is read-only";
      ::close(fd);
    }
    if (!why.empty()) text += std::string(info.name) + ": " + (found.empty() ? *own : found) + ": " + why + "\n";
  }
  if (!text.empty())
    text += std::string(info.name) + ": run.sh or an installed " + info.name +
            " sets up ~/.zul33 with the shipped files (see the README)\n";
  return text;
}
