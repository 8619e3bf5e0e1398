// Mapping of DOS drives and names onto host folders.
#include "platform/dos/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

namespace {

DosDrive drives[26];
uint8_t currentDrive = 2;  // C:

// a-z to A-Z, every other byte as it is (what toupper does in the C locale
// the program runs in), inline: a folder listing upper-cases every name.
std::string Upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> SplitDos(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// ---- short names -----------------------------------------------------------
// A host name keeps its own (upper-cased) name when it fits 8.3 and no other
// entry of its folder claimed that name first; every other name gets an
// alias NAME~N.EXT. Names are taken in byte order, so a folder's aliases stay
// the same while its set of names does.

bool ValidDosChar(unsigned char c) {
  if (c >= 0x80 || c <= 0x20) return false;
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Eight characters, a dot and three at most (a second dot is no DOS
// character); checked in place, as every name of a listing is.
bool Fits83(const std::string& name) {
  if (name.size() > 12) return false;
  size_t dot = name.find('.');
  size_t base = dot == std::string::npos ? name.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3) return false;
  if (dot != std::string::npos && ext == 0) return false;  // "NAME." is not a DOS name
  for (size_t i = 0; i < name.size(); ++i)
    if (i != dot && !ValidDosChar(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string CleanPart(const std::string& part, size_t limit) {
  std::string out;
  for (char c : part) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == ' ' || u == '.') continue;
    out += ValidDosChar(u) ? char(std::toupper(u)) : '_';
    if (out.size() == limit) break;
  }
  return out;
}

// `next`, when given, remembers the last number each stem used, so that a
// folder of many names with one stem is aliased in one pass.
std::string MakeAlias(const std::string& name, const std::set<std::string>& taken,
                      std::map<std::string, unsigned>* next = nullptr) {
  size_t first = name.find_first_not_of('.');
  std::string rest = first == std::string::npos ? "" : name.substr(first);
  size_t dot = rest.rfind('.');
  std::string base = CleanPart(rest.substr(0, dot), 8);
  std::string ext = dot == std::string::npos ? "" : CleanPart(rest.substr(dot + 1), 3);
  if (base.empty()) base.assign(1, '_');
  std::string stem = base + '.' + ext;
  for (unsigned n = next ? (*next)[stem] + 1 : 1;; ++n) {
    std::string tail(1, '~');
    tail += std::to_string(n);
    size_t keep = tail.size() < 8 ? 8 - tail.size() : 0;
    std::string alias = base.substr(0, keep);
    alias += tail;
    if (!ext.empty()) {
      alias += '.';
      alias += ext;
    }
    if (taken.count(alias)) continue;
    if (next) (*next)[stem] = n;
    return alias;
  }
}

// A folder's entries are read in two steps. The first keeps the host names
// in byte order and marks those that keep their own (upper-cased) name,
// which is all that a path through the folder needs; the aliases of the
// other names are made only when one of them is asked for, or the whole
// listing.
struct FolderNames {
  int64_t stamp = -1;              // the folder's change time
  std::vector<std::string> host;   // byte order
  std::vector<std::string> upper;  // each host name upper-cased
  std::vector<bool> own;           // the name is its own DOS name
  std::vector<unsigned char> type; // the entry's d_type (DT_UNKNOWN when the host does not say)
  bool listed = false;             // the folder could be read
  bool aliased = false;            // `names` is made
  std::vector<std::pair<std::string, std::string>> names;  // host name, DOS name; byte order
};

std::map<std::string, FolderNames> folderCache;
constexpr size_t FolderCacheLimit = 64;

// Every alias handed out in this run, by folder and host name. A name keeps
// its alias for the whole run, whatever appears beside it later, so a path
// the program keeps (its start directory, a chosen file) still leads to the
// same place when it is used again.
std::map<std::string, std::map<std::string, std::string>> assignedAliases;
constexpr size_t AssignedFolderLimit = 4096;

int64_t FolderStamp(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void ListFolder(const std::string& dir, FolderNames& out) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  out.listed = false;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) entries.emplace_back(name, e->d_type);
    }
    ::closedir(d);
    out.listed = true;
  }
  std::sort(entries.begin(), entries.end());
  out.host.resize(entries.size());
  out.type.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    out.host[i] = std::move(entries[i].first);
    out.type[i] = entries[i].second;
  }
  out.upper.resize(out.host.size());
  out.own.assign(out.host.size(), false);
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < out.host.size(); ++i) {
    out.upper[i] = Upper(out.host[i]);
    if (Fits83(out.host[i])) out.own[i] = taken.insert(out.upper[i]).second;
  }
  out.aliased = false;
  out.names.clear();
}

// The second step: every name that is not its own DOS name gets its alias.
void MakeAliases(const std::string& dir, FolderNames& out) {
  if (out.aliased) return;
  const std::vector<std::string>& host = out.host;
  std::set<std::string> taken;
  for (size_t i = 0; i < host.size(); ++i)
    if (out.own[i]) taken.insert(out.upper[i]);
  if (assignedAliases.size() >= AssignedFolderLimit) assignedAliases.clear();
  auto& assigned = assignedAliases[dir];
  std::vector<std::string> dos(host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    if (out.own[i]) {
      dos[i] = out.upper[i];
    } else if (auto a = assigned.find(host[i]); a != assigned.end() && taken.insert(a->second).second) {
      dos[i] = a->second;  // the alias this name was given earlier in the run
    }
  }
  out.names.clear();
  std::map<std::string, unsigned> next;
  for (size_t i = 0; i < host.size(); ++i) {
    if (dos[i].empty()) {
      dos[i] = MakeAlias(host[i], taken, &next);
      taken.insert(dos[i]);
      if (!out.own[i]) assigned[host[i]] = dos[i];
    }
    out.names.emplace_back(host[i], dos[i]);
  }
  out.aliased = true;
}

// The folder's entries, read again when it changed.
FolderNames& Folder(const std::string& hostDir) {
  std::string dir = hostDir.empty() ? "/" : hostDir;
  int64_t stamp = FolderStamp(dir);
  auto it = folderCache.find(dir);
  if (it == folderCache.end() || it->second.stamp != stamp || stamp < 0) {
    if (folderCache.size() >= FolderCacheLimit) folderCache.clear();
    FolderNames& entry = folderCache[dir];
    entry.stamp = stamp;
    ListFolder(dir, entry);
    return entry;
  }
  return it->second;
}

}  // namespace

void ForgetHostFolders() { folderCache.clear(); }
void ForgetHostFolder(const std::string& hostDir) { folderCache.erase(hostDir.empty() ? "/" : hostDir); }

const std::vector<std::pair<std::string, std::string>>& HostFolderNames(const std::string& hostDir) {
  FolderNames& folder = Folder(hostDir);
  MakeAliases(hostDir.empty() ? "/" : hostDir, folder);
  return folder.names;
}

namespace {

// Where a name stands in a folder's listing, or -1.
long IndexOf(const FolderNames& folder, const std::string& hostName) {
  auto at = std::lower_bound(folder.host.begin(), folder.host.end(), hostName);
  return at != folder.host.end() && *at == hostName ? long(at - folder.host.begin()) : -1;
}

// The DOS name of the listed entry `i`.
const std::string& ListedDosName(const std::string& dir, FolderNames& folder, size_t i) {
  if (folder.own[i]) return folder.upper[i];
  MakeAliases(dir.empty() ? "/" : dir, folder);
  return folder.names[i].second;
}

struct HostEntry {
  std::string host;  // "" when none matches
  std::string dos;   // its DOS name
  bool isDir = false;  // known to be a folder without asking the host again
};

// The host entry of `dir` whose DOS name equals `dosName`.
HostEntry FindHostEntry(const std::string& dir, const std::string& dosName) {
  std::string wanted = Upper(dosName);
  FolderNames& folder = Folder(dir);
  auto found = [&](size_t i) {
    return HostEntry{folder.host[i], ListedDosName(dir, folder, i), folder.type[i] == DT_DIR};
  };
  // An exact host name wins over any other match. A listed one that is no
  // link is there; any other is asked for (it may be newer than the listing).
  long exact = IndexOf(folder, dosName);
  if (exact >= 0 && folder.type[size_t(exact)] != DT_LNK && folder.type[size_t(exact)] != DT_UNKNOWN)
    return found(size_t(exact));
  if (Exists(dir + "/" + dosName)) {
    if (exact >= 0) return found(size_t(exact));
    return HostEntry{dosName, DosEntryName(dir, dosName)};
  }
  // DOS names are unique in a folder; one without "~" is no alias.
  for (size_t i = 0; i < folder.host.size(); ++i)
    if (folder.own[i] && folder.upper[i] == wanted) return found(i);
  if (wanted.find('~') != std::string::npos) {
    MakeAliases(dir.empty() ? "/" : dir, folder);
    for (size_t i = 0; i < folder.names.size(); ++i)
      if (folder.names[i].second == wanted) return found(i);
  }
  for (size_t i = 0; i < folder.host.size(); ++i)
    if (folder.upper[i] == wanted) return found(i);
  return HostEntry{};
}

}  // namespace

std::string DosEntryName(const std::string& hostDir, const std::string& hostName) {
  if (hostName == "." || hostName == "..") return hostName;
  FolderNames& folder = Folder(hostDir);
  if (long i = IndexOf(folder, hostName); i >= 0) return ListedDosName(hostDir, folder, size_t(i));
  // Not (or no longer) in its folder: the name as it would be listed alone.
  return Fits83(hostName) ? Upper(hostName) : MakeAlias(hostName, {});
}

void DosPathInit(const std::vector<std::pair<char, std::string>>& mounts, const std::string& hostCwd) {
  folderCache.clear();
  assignedAliases.clear();
  for (auto& d : drives) d = DosDrive{};
  drives[2].present = true;
  drives[2].hostRoot = "";
  for (const auto& [letter, path] : mounts) {
    int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (index < 0 || index >= 26) continue;
    std::string root = path;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    drives[index].present = true;
    drives[index].hostRoot = root;
    drives[index].currentDir.clear();
    drives[index].currentHost = root;
  }
  // The current drive and directory: the drive whose root holds the host's
  // working directory most closely.
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    if (!drives[i].present) continue;
    const std::string& root = drives[i].hostRoot;
    bool inside = hostCwd == root || (hostCwd.size() > root.size() && hostCwd.compare(0, root.size(), root) == 0 &&
                                      hostCwd[root.size()] == '/');
    if (inside && (best < 0 || root.size() >= bestLength)) {
      best = i;
      bestLength = root.size();
    }
  }
  if (best < 0) best = 2;
  currentDrive = uint8_t(best);
  std::string rest = hostCwd.size() > bestLength ? hostCwd.substr(bestLength + 1) : "";
  std::string dir;
  std::string walked = drives[best].hostRoot;
  for (const auto& part : SplitDos(rest)) {
    if (!dir.empty()) dir += '\\';
    dir += DosEntryName(walked, part);
    walked += "/" + part;
  }
  drives[best].currentDir = dir;
  drives[best].currentHost = walked;
}

DosDrive* DriveOf(uint8_t driveIndex) {
  if (driveIndex >= 26 || !drives[driveIndex].present) return nullptr;
  return &drives[driveIndex];
}

uint8_t CurrentDriveIndex() { return currentDrive; }
void SetCurrentDriveIndex(uint8_t driveIndex) {
  if (DriveOf(driveIndex)) currentDrive = driveIndex;
}

uint16_t ResolveDosPath(const std::string& name, ResolvedPath& out) {
  out = ResolvedPath{};
  std::string rest = name;
  uint8_t drive = currentDrive;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    drive = uint8_t(std::toupper(static_cast<unsigned char>(rest[0])) - 'A');
    rest = rest.substr(2);
  }
  DosDrive* d = DriveOf(drive);
  if (!d) return 15;
  out.drive = drive;
  std::vector<std::string> parts;
  bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::vector<std::string> currentParts = SplitDos(d->currentDir);
  if (!absolute) parts = currentParts;
  for (const auto& p : SplitDos(rest)) {
    if (p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  // The leading parts that name the current directory or a folder above it
  // are found from the current directory's host folder, while that is still
  // there; the walk goes on from there.
  size_t known = 0;
  std::string host = d->hostRoot;
  while (known < currentParts.size() && known < parts.size() && Upper(parts[known]) == currentParts[known]) ++known;
  if (known > 0 && IsDir(d->currentHost)) {
    host = d->currentHost;
    for (size_t up = currentParts.size() - known; up > 0; --up) host.erase(host.rfind('/'));
  } else {
    known = 0;
  }
  // Walk the host folders, matching each component case-insensitively.
  out.dosParts.assign(currentParts.begin(), currentParts.begin() + long(known));
  out.parentExists = true;
  out.exists = true;
  for (size_t i = known; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    HostEntry entry = FindHostEntry(host, parts[i]);
    if (entry.host.empty()) {
      if (!last) {
        out.parentExists = false;
        return 3;
      }
      out.exists = false;
      host += "/" + parts[i];
      out.dosParts.push_back(Upper(parts[i]));
      break;
    }
    out.dosParts.push_back(entry.dos);
    host += "/" + entry.host;
    if (!last && !entry.isDir && !IsDir(host)) {
      out.parentExists = false;
      return 3;
    }
  }
  out.hostPath = host.empty() ? "/" : host;
  return 0;
}

std::string CanonicalDosName(const ResolvedPath& path) {
  std::string s(1, char('A' + path.drive));
  s += ":\\";
  for (size_t i = 0; i < path.dosParts.size(); ++i) {
    if (i) s += '\\';
    s += path.dosParts[i];
  }
  return s;
}

std::string DosNameOfHostPath(const std::string& hostPath) {
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    if (!drives[i].present) continue;
    const std::string& root = drives[i].hostRoot;
    bool inside = hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
                  hostPath[root.size()] == '/';
    if (inside && (best < 0 || root.size() > bestLength)) {
      best = i;
      bestLength = root.size();
    }
  }
  if (best < 0) return "";
  std::string s(1, char('A' + best));
  s += ":";
  std::string walked = drives[best].hostRoot;
  for (const auto& part : SplitDos(hostPath.substr(bestLength))) {
    s += '\\';
    s += DosEntryName(walked, part);
    walked += "/" + part;
  }
  if (s.size() == 2) s += "\\";
  return s;
}
