// Test helpers.
#include "support/test_machine.h"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/devices/kbc8042.h"
#include "platform/bios/keynames.h"
#include "platform/machine/machine.h"

// Supports tests in two ways: it boots the emulated machine inside the test process and feeds it
// keys, and it prepares folders, files and shell commands for running the program from outside.
// MakeRunFolder combines the temporary folder, the file writer and UnityConfig into a folder the
// program accepts, while WriteWav8 and WavData build the input and take the output apart. Helpers
// that set something up throw when they fail, whereas the reading ones return an empty result, so
// a caller sees a missing file as a failed comparison.
void BootTestMachine(const MachineOptions& options) {
  static const ProgramInfo testInfo = {"test", "", false, false};
  MachineOptions o = options;
  o.virtualTime = true;
  std::string error;
  if (!MachineBoot(o, testInfo, error)) throw std::runtime_error(error);
}

// Differs from BootTestMachine in the last ProgramInfo field and in leaving virtualTime as the
// caller set it.
void BootTestMachineWithAudio(const MachineOptions& options) {
  static const ProgramInfo testInfo = {"test", "", false, true};
  std::string error;
  if (!MachineBoot(options, testInfo, error)) throw std::runtime_error(error);
}

// Turns free text into letters and digits only, as test names require: "bad file, short" becomes
// "BadFileShort". The cut at 40 characters means that long texts sharing a beginning can yield the
// same name.
std::string CaseName(const std::string& words) {
  std::string name;
  bool wordStart = true;
  for (char c : words) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      wordStart = true;
      continue;
    }
    name += wordStart ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return name.substr(0, 40);
}

std::string MakeTempDir(const std::string& tag) {
  static int counter = 0;
  std::string base = std::string(ZUL_BINARY_DIR) + "/test-tmp";
  ::mkdir(base.c_str(), 0755);
  // The process id separates test programs running side by side, and the counter separates calls
  // within one process.
  std::string dir = base + "/" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // Clears a folder left by an earlier process that had the same id. The path stands in single
  // quotes, so tag must not contain one.
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make " + dir);
  return dir;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir returns names in no fixed order; sorting lets tests compare against a plain list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // The pipe has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  int status = ::pclose(pipe);
  if (output) *output = text;
  // A command ended by a signal has no exit code and gives -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends only the make bytes, so the key counts as held until ReleaseKey sends the break bytes for
// the same name.
void PressKey(const std::string& name) {
  KeyCode key;
  if (!LookupKeyName(name, key)) throw std::runtime_error("no key " + name);
  auto bytes = MakeBytes(key);
  KbcSendBytes(bytes.data(), bytes.size());
}

void ReleaseKey(const std::string& name) {
  KeyCode key;
  if (!LookupKeyName(name, key)) throw std::runtime_error("no key " + name);
  auto bytes = BreakBytes(key);
  KbcSendBytes(bytes.data(), bytes.size());
}

namespace {

// Lowest byte first, as WAV fields are stored: 136 in 4 bytes becomes 88 00 00 00 in hex.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

void WriteWav8(const std::string& path, const std::vector<uint8_t>& samples, uint32_t rate) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the data
  // header make 36, so 100 samples give 136.
  PutLe(out, uint32_t(36 + samples.size()), 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);      // PCM
  PutLe(out, 1, 2);      // mono
  PutLe(out, rate, 4);
  PutLe(out, rate, 4);   // bytes per second
  PutLe(out, 1, 2);      // block align
  PutLe(out, 8, 2);      // bits
  for (char c : std::string("data")) out.push_back(uint8_t(c));
  PutLe(out, uint32_t(samples.size()), 4);
  out.insert(out.end(), samples.begin(), samples.end());
  WriteFileBytes(path, out);
}

std::vector<uint8_t> WavData(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Skips RIFF, the size and WAVE; the chunks start here.
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = bytes[pos + 4] | (bytes[pos + 5] << 8) | (bytes[pos + 6] << 16) | (uint32_t(bytes[pos + 7]) << 24);
    if (std::string(bytes.begin() + long(pos), bytes.begin() + long(pos) + 4) == "data") {
      // A data size reaching past the end of the file is cut to the bytes present.
      size_t end = std::min(bytes.size(), pos + 8 + size);
      return std::vector<uint8_t>(bytes.begin() + long(pos) + 8, bytes.begin() + long(end));
    }
    // Chunks are padded to even length, so one of 5 bytes is followed by the next header 14 bytes
    // on: 8 + 5 + 1.
    pos += 8 + size + (size & 1);
  }
  return {};
}

// The configuration at which output equals input, and also the reference for what a run without
// changes must save. The mixer indexes count from byte 6, so mixer[20] is cfg[26].
std::vector<uint8_t> UnityConfig() {
  std::vector<uint8_t> cfg(12204, 0);
  cfg[1] = 1;  // preset 1, whose table is all zero: every stage off
  cfg[2] = 1;
  cfg[3] = 1;
  uint8_t* mixer = cfg.data() + 6;
  for (int i : {0, 1, 6, 7, 12, 13}) mixer[i] = 0xF8;  // master, voice, line
  for (int i : {2, 3, 4, 5}) mixer[i] = 0x80;          // treble and bass flat
  mixer[20] = 255;                                      // line left into the left input mixer
  for (int i : {23, 31, 37, 38}) mixer[i] = 1;          // every gain x1
  return cfg;
}

std::string MakeRunFolder(const std::string& tag) {
  std::string dir = MakeTempDir(tag);
  WriteFileBytes(dir + "/FM.DAT", std::vector<uint8_t>(1408, 0));
  WriteFileBytes(dir + "/zul33.cfg", UnityConfig());
  return dir;
}

// Goes as far as opening the slave side, since a system may hand out a master whose slave cannot
// be opened. O_NOCTTY keeps either one from becoming the test's controlling terminal.
bool PseudoTerminalsAvailable() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  bool ok = ::grantpt(master) == 0 && ::unlockpt(master) == 0;
  const char* name = ok ? ::ptsname(master) : nullptr;
  int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave >= 0) ::close(slave);
  ::close(master);
  return slave >= 0;
}
