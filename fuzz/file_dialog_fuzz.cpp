// Fuzz target: a random folder tree (long names, hidden and read-only
// entries, nested folders) mounted as C:, and a random key sequence through
// the file selector. The dialog must end (the machine's own Esc comes when
// the keys run out), write no cell outside video memory, and return either
// nothing or a path that names an existing file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/file_selector.h"
#include "platform/bios/bios.h"
#include "platform/machine/clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/bios/memory.h"
#include "platform/dos/runtime.h"

namespace {

const ProgramInfo fuzzInfo = {"file_dialog_fuzz", "", false, false};
const char nameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .~-_+,;=[]!";
// Key words as the BIOS gives them: arrows, letters that act as arrows,
// Enter, F1..F10, and a few that do nothing.
const uint16_t keyWords[] = {0x4800, 0x5000, 0x4D00, 0x4B00, 0x2348, 0x1950, 0x324D, 0x254B, 0x1C0D, 0x1E41,
                             0x3B00, 0x3F00, 0x4300, 0x1E61, 0x3920, 0x0000, 0x4700, 0x4F00, 0x4900, 0x5100};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "file_dialog_fuzz: %s\n", why.c_str());
  std::fflush(stderr);
  ::abort();
}

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

void MakeTree(const std::string& root, Input& in) {
  std::vector<std::string> folders = {root};
  int nodes = in.Next() % 48;
  for (int i = 0; i < nodes && in.More(); ++i) {
    uint8_t kind = in.Next();
    std::string name;
    int length = 1 + in.Next() % 16;
    for (int k = 0; k < length; ++k) name += nameChars[in.Next() % (sizeof nameChars - 1)];
    if (name == "." || name == "..") continue;
    std::string path = folders[kind % folders.size()] + "/" + name;
    if (kind & 0x80) {
      if (::mkdir(path.c_str(), 0755) == 0) folders.push_back(path);
    } else if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fputc('x', f);
      std::fclose(f);
      if (kind & 0x40) ::chmod(path.c_str(), 0444);
    }
  }
}

void PushKey(uint16_t word) {
  uint16_t tail = PeekW(BiosDataSegment, bda::BufferTail);
  uint16_t next = uint16_t(tail + 2);
  if (next >= PeekW(BiosDataSegment, bda::BufferEnd)) next = PeekW(BiosDataSegment, bda::BufferStart);
  if (next == PeekW(BiosDataSegment, bda::BufferHead)) return;  // full
  PokeW(BiosDataSegment, tail, word);
  PokeW(BiosDataSegment, bda::BufferTail, next);
}

// Longer sequences only repeat what shorter ones reach, and each key may
// redraw the whole dialog.
constexpr int MaxKeys = 300;

void ScheduleKeys(Input& in) {
  uint64_t at = MachineNanos();
  for (int keys = 0; keys < MaxKeys && in.More(); ++keys) {
    uint8_t b = in.Next();
    uint16_t word = b < 240 ? keyWords[b % (sizeof keyWords / sizeof keyWords[0])]
                            : uint16_t(in.Next() | (in.Next() << 8));
    if (word == 0x011B || (word & 0xFF) == 27 || word == 0x4400 || (word & 0xFF) == 'D') continue;  // no early end
    at += 1000000;
    ScheduleEvent(at, [word] { PushKey(word); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A memory file system where there is one: the trees are made and removed per input.
  char pattern[] = "/dev/shm/zul-dialog-fuzz-XXXXXX";
  if (::access("/dev/shm", W_OK) != 0) std::snprintf(pattern, sizeof pattern, "/tmp/zul-dialog-XXXXXX");
  if (!::mkdtemp(pattern)) return 0;
  std::string root = pattern;
  Input in{data, size};
  // Every fourth input opens the dialog with frame settings of its own.
  bool ownFrame = (in.Next() & 3) == 0;
  FileDialogParams params{in.Next(), in.Next(), in.Next(), in.Next(), 7, 10, "*.*", uint16_t(in.Next() & 0x3F), 1};
  const char* masks[] = {"*.*", "*.TXT", "?????", "*", "A*.?"};
  params.mask = masks[in.Next() % 5];
  MakeTree(root, in);
  MachineOptions options;
  options.in = "offline";
  options.mounts = {{'C', root}};
  std::string error;
  if (!MachineBoot(options, fuzzInfo, error)) Fail(error);
  DosSetDrive(2);
  startDir = "C:\\";
  ScheduleKeys(in);
  std::string result;
  try {
    result = ownFrame ? RunFileDialog(params) : PickFile();
  } catch (const MachineExit&) {
    Fail("the dialog did not end on the machine's Esc");
  }
  if (StrayAccessCount() != 0) Fail("a cell written outside video memory");
  if (!result.empty()) {
    uint16_t handle = 0;
    if (DosOpen(result, dosmode::Read, handle) != doserr::Ok) Fail("the result does not open: " + result);
    DosClose(handle);
  }
  MachineHalt();
  std::error_code ec;
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root, ec);
  return 0;
}
