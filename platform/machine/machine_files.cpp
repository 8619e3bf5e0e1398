// Checks on the machine's output files before a run: none may be a device
// or a pipe, nor the same file as a file the run reads (the input, the key
// script, the MIDI map, the files the program's own arguments name), another
// output or a file the program keeps in its folder.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/dos/dos_path.h"
#include "platform/host/files/host_files.h"
#include "platform/machine/machine.h"

namespace {

// What a path stands for: the device and inode of an existing file (FileKey),
// else the real folder and the name (a file an output is about to create).
std::string NameKey(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return "?" + path;
  std::string key = std::string(real) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::free(real);
  return key;
}

std::string FileKey(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return NameKey(path);
}

// The names in the current folder, read at the first check of a run that
// needs them and kept for the others.
bool currentFolderRead = false;
std::vector<std::string> currentFolderNames;

const std::vector<std::string>& CurrentFolderNames() {
  if (!currentFolderRead) {
    currentFolderNames.clear();
    if (DIR* dir = ::opendir(".")) {
      while (dirent* e = ::readdir(dir)) currentFolderNames.emplace_back(e->d_name);
      ::closedir(dir);
    }
    currentFolderRead = true;
  }
  return currentFolderNames;
}

// The program's own file `name` in the current folder in every case the
// host may have it: DOS names resolve case-insensitively, so a new file of
// another case would stand in for it.
std::vector<std::string> OwnFileKeys(const char* name) {
  std::vector<std::string> keys;
  for (const std::string& entry : CurrentFolderNames())
    if (::strcasecmp(entry.c_str(), name) == 0) keys.push_back(FileKey("./" + entry));
  keys.push_back(NameKey(std::string("./") + name));
  return keys;
}

// The key of a file yet to be made, with its name in one case.
std::string FoldedKey(const std::string& key) {
  if (key.empty() || key[0] == '#') return key;
  std::string folded = key;
  size_t slash = folded.rfind('/');
  for (size_t i = slash + 1; i < folded.size(); ++i) folded[i] = char(std::tolower(static_cast<unsigned char>(folded[i])));
  return folded;
}

struct NamedFile {
  std::string option;  // as the user gave it: "--in", "-m"
  std::string path;    // on the host
};

bool RefuseOutput(const NamedFile& out, const std::vector<NamedFile>& others, const ProgramInfo& info,
                  std::string& error) {
  std::string head = out.option + ": " + out.path;
  if (!RefuseSpecialFile(out.path, error)) {
    error = out.option + ": " + error;
    return true;
  }
  std::string key = FileKey(out.path);
  for (const NamedFile& other : others) {
    if (other.path.empty() || &other == &out || FileKey(other.path) != key) continue;
    error = head + " is the same file as " + other.option;
    return true;
  }
  for (const char* const* own = info.ownFiles; own && *own; ++own) {
    for (const std::string& ownKey : OwnFileKeys(*own)) {
      if (ownKey != key && FoldedKey(ownKey) != FoldedKey(key)) continue;
      error = head + " is " + info.name + "'s own " + *own;
      return true;
    }
  }
  return false;
}

std::string HostCwd() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "/";
}

// The files the program's own "-XNAME" arguments name (DOS names, as the
// program will open them: case-insensitively, through the drives and the
// current directory), where they exist on the host.
void AddProgramFiles(int argc, char** argv, const MachineOptions& o, const ProgramInfo& info,
                     std::vector<NamedFile>& files) {
  if (!info.fileArgs || !*info.fileArgs) return;
  bool drivesSet = false;  // only when a name is given: setting them up reads folders
  for (const char* letter = info.fileArgs; *letter; ++letter) {
    std::string name;  // the last one given counts, as the program reads them
    for (int i = 1; i < argc; ++i)
      if (argv[i][0] == '-' && argv[i][1] == *letter) name = argv[i] + 2;
    if (name.empty()) continue;
    if (!drivesSet) DosPathInit(o.mounts, HostCwd());
    drivesSet = true;
    ResolvedPath path;
    if (ResolveDosPath(name, path) != 0 || !path.exists) continue;
    files.push_back({std::string("-") + *letter, path.hostPath});
  }
}

}  // namespace

bool CheckOutputFiles(int argc, char** argv, const MachineOptions& o, const ProgramInfo& info,
                      std::string& error) {
  std::string keyScript = o.keys == "auto" || o.keys == "none" || o.keys == "terminal" ? "" : o.keys;
  // The map a MIDI source reads when none is named.
  std::string midiMap = !o.midiMap.empty() || o.midiIn.empty() ? o.midiMap : "midi-map.txt";
  std::vector<NamedFile> files = {{"--out", o.out},          {"--out-dac", o.outDac}, {"--screen-dump", o.screenDump},
                                  {"--in", o.in},            {"--keys", keyScript},   {"--midi-map", midiMap}};
  AddProgramFiles(argc, argv, o, info, files);
  currentFolderRead = false;
  for (size_t i = 0; i < 3; ++i)
    if (!files[i].path.empty() && RefuseOutput(files[i], files, info, error)) return false;
  return true;
}
