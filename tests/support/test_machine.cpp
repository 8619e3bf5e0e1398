// Test helpers.
#include "support/test_machine.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/kbc8042.h"
#include "platform/keynames.h"
#include "platform/machine.h"

void BootTestMachine(const MachineOptions& options) {
  static const ProgramInfo testInfo = {"test", "", false, false};
  MachineOptions o = options;
  std::string error;
  if (!MachineBoot(o, testInfo, error)) throw std::runtime_error(error);
}

std::string MakeTempDir(const std::string& tag) {
  static int counter = 0;
  std::string base = std::string(ZUL_BINARY_DIR) + "/test-tmp";
  ::mkdir(base.c_str(), 0755);
  std::string dir = base + "/" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make " + dir);
  return dir;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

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
  int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PressKey(const std::string& name) {
  KeyCode key;
  if (!LookupKeyName(name, key)) throw std::runtime_error("no key " + name);
  for (uint8_t b : MakeBytes(key)) KbcSendByte(b);
}

void ReleaseKey(const std::string& name) {
  KeyCode key;
  if (!LookupKeyName(name, key)) throw std::runtime_error("no key " + name);
  for (uint8_t b : BreakBytes(key)) KbcSendByte(b);
}
