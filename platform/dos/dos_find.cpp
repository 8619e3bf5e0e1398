// Directory search and drive queries of DOS on the host's folders.
#include "platform/dos/dos_find.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"

namespace {

// The listing is taken whole at find first, so files made or deleted between find next calls
// neither shift nor repeat entries. `next` indexes the entry to hand out.
struct Search {
  std::vector<DosSearchRec> found;
  size_t next = 0;
};

// Searches are never closed by a DOS program, so only the latest few are kept.
constexpr size_t SearchLimit = 16;
std::map<uint32_t, Search> searches;
// Raised before use, so the first id is 1 and 0 can mean no search.
uint32_t lastSearch = 0;

// 8.3 name as the 11 characters of a directory entry, blank-padded.
std::string Fcb(const std::string& name) {
  // Split at the dot like other names, "." would come out as eleven blanks.
  if (name == "." || name == "..") return name + std::string(11 - name.size(), ' ');
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  auto field = [](const std::string& part, size_t width) {
    std::string out;
    for (char c : part) {
      if (out.size() == width) break;
      if (c == '*') {
        out.append(width - out.size(), '?');
        break;
      }
      out += char(std::toupper(static_cast<unsigned char>(c)));
    }
    out.append(width - out.size(), ' ');
    return out;
  };
  return field(base, 8) + field(ext, 3);
}

void PackTime(time_t t, DosSearchRec& rec) {
  struct tm tm;
  // A year outside 1980 to 2107 does not fit the seven-bit field; date and time then stay 0.
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) return;
  // 15 March 2024 packs as 44, 3 and 15, giving 0x586F. Seconds are halved to fit five bits.
  rec.date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  rec.time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The DOS view of one host entry; false for kinds of entry DOS has not.
bool DescribeEntry(const std::string& hostPath, const std::string& dosName, DosSearchRec& rec) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return false;
  rec = DosSearchRec{};
  if (S_ISDIR(st.st_mode)) {
    rec.attr = dosattr::Directory;
  } else if (S_ISREG(st.st_mode)) {
    rec.attr = dosattr::Archive;
    rec.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
  } else {
    return false;
  }
  // For listed entries `dosName` is the host name, as an alias no longer shows the leading dot.
  if (dosName[0] == '.' && dosName != "." && dosName != "..") rec.attr |= dosattr::Hidden;
  if (!(st.st_mode & S_IWUSR)) rec.attr |= dosattr::ReadOnly;
  PackTime(st.st_mtime, rec);
  return true;
}

// Splits "D:\SUB\*.TXT" into the folder "D:\SUB" and the pattern "*.TXT".
void SplitPattern(const std::string& pattern, std::string& folder, std::string& last) {
  // The separator stays with the folder: "C:\*.TXT" must give the root "C:\", while "C:" alone
  // means that drive's current directory.
  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string::npos) {
    size_t drive = pattern.size() >= 2 && pattern[1] == ':' ? 2 : 0;
    folder = pattern.substr(0, drive);
    last = pattern.substr(drive);
    return;
  }
  folder = pattern.substr(0, cut + 1);
  last = pattern.substr(cut + 1);
}

void Collect(const ResolvedPath& dir, const std::string& last, uint16_t attributes, Search& search) {
  const uint8_t hiding = dosattr::Hidden | dosattr::System | dosattr::Directory;
  auto offer = [&](const std::string& hostPath, const std::string& dosName, const std::string& listed) {
    DosSearchRec rec;
    if (!DescribeEntry(hostPath, dosName, rec)) return;
    if (!DosWildcardMatch(last, listed)) return;
    // Drops an entry that has a hiding bit the caller did not ask for; read-only and archive never
    // hide one.
    if (rec.attr & hiding & ~attributes) return;
    // `copy` adds no terminator; the zeroed record supplies it.
    listed.copy(rec.name, 12);
    search.found.push_back(rec);
  };
  if (!dir.dosParts.empty()) {
    offer(dir.hostPath, ".", ".");
    offer(dir.hostPath + "/..", "..", "..");
  }
  // Keeps the host root from giving paths that start with "//".
  std::string base = dir.hostPath == "/" ? "" : dir.hostPath;
  ForgetHostFolder(base);  // a search reads the folder as it is now
  for (const auto& [host, dos] : HostFolderNames(base)) offer(base + "/" + host, host, dos);
}

uint16_t NextEntry(DosSearchRec& rec) {
  auto it = searches.find(rec.search);
  if (it == searches.end()) return doserr::NoMoreFiles;
  Search& s = it->second;
  if (s.next >= s.found.size()) {
    // An ended search is dropped, and further calls with its id find nothing and return 18 too.
    searches.erase(it);
    return doserr::NoMoreFiles;
  }
  // The stored records carry id 0, so the caller's id must survive the overwrite.
  uint32_t id = rec.search;
  rec = s.found[s.next++];
  rec.search = id;
  return doserr::Ok;
}

}  // namespace

// Both names are compared as padded fields, and "?" also matches a blank: "*.*" takes "README",
// but "*" leaves the extension blank and misses "A.TXT".
bool DosWildcardMatch(const std::string& pattern, const std::string& name) {
  std::string p = Fcb(pattern), n = Fcb(name);
  for (size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

uint16_t DosFindFirst(const std::string& pattern, uint16_t attributes, DosSearchRec& rec) {
  // After a failure, find next on this record returns 18.
  rec.search = 0;
  std::string folder, last;
  SplitPattern(pattern, folder, last);
  ResolvedPath dir;
  if (uint16_t err = ResolveDosPath(folder, dir)) return err;
  struct stat st;
  if (!dir.exists || ::stat(dir.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::PathNotFound;
  // Listing needs read permission, and examining the entries needs search permission.
  if (::access(dir.hostPath.c_str(), R_OK | X_OK) != 0) return doserr::PathNotFound;
  if (last.empty()) last = "*.*";
  Search search;
  Collect(dir, last, attributes, search);
  if (search.found.empty()) return doserr::NoMoreFiles;
  // Ids rise, so the first key is the oldest search.
  if (searches.size() >= SearchLimit) searches.erase(searches.begin());
  rec.search = ++lastSearch;
  searches[rec.search] = std::move(search);
  return NextEntry(rec);
}

uint16_t DosFindNext(DosSearchRec& rec) { return NextEntry(rec); }

uint16_t DosIoctlIsRemote(uint8_t drive, bool& remote) {
  remote = false;
  // Drive 0 is the current one; with C: current it becomes 3.
  if (drive == 0) drive = uint8_t(CurrentDriveIndex() + 1);
  if (drive > 26 || !DriveOf(uint8_t(drive - 1))) return doserr::InvalidDrive;
  return doserr::Ok;
}

uint16_t DosIoctlDriveMap(uint8_t drive, uint8_t& al) {
  if (drive == 0) drive = uint8_t(CurrentDriveIndex() + 1);
  if (drive > 26 || !DriveOf(uint8_t(drive - 1))) {
    al = uint8_t(doserr::InvalidDrive);  // AX holds the error code when carry is set
    return doserr::InvalidDrive;
  }
  al = 0;
  return doserr::Ok;
}
