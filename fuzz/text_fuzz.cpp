// Fuzz target: random bytes as a text file through LoadText, then the panel
// drawn at a random scroll position and code page. Nothing may be written
// outside video memory, and every line block must be given back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/bios/memory.h"
#include "platform/dos/runtime.h"
#include "shell/program_state.h"
#include "textview/text_display.h"
#include "textview/text_store.h"

namespace {

const ProgramInfo fuzzInfo = {"text_fuzz", "", false, false};
uint8_t tables[1024];
std::string fuzzDir;

void RemoveFuzzDir() {
  ::unlink((fuzzDir + "/FUZZ.TXT").c_str());
  ::rmdir(fuzzDir.c_str());
}

std::string Setup() {
  char pattern[] = "/tmp/zul-text-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) ::abort();
  std::string dir = pattern;
  fuzzDir = dir;
  std::atexit(RemoveFuzzDir);
  MachineOptions options;
  options.in = "offline";
  options.mounts = {{'D', dir}};
  std::string error;
  if (!MachineBoot(options, fuzzInfo, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    ::abort();
  }
  for (int i = 0; i < 1024; ++i) tables[i] = uint8_t(i * 7 + i / 256);
  codePageTables = tables;
  return dir;
}

uint16_t Word(const uint8_t* data, size_t size, size_t at) {
  return at + 1 < size ? uint16_t(data[at] | (data[at + 1] << 8)) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = Setup();
  const std::string path = dir + "/FUZZ.TXT";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // A small heap now and then, so that the out-of-memory path runs too.
  RuntimeInit(size > 0 && data[0] < 16 ? 64u * data[0] + uint32_t(size) : 16u << 20);
  std::string name = "D:\\FUZZ.TXT";
  LoadText(name);
  if (name.empty() || name.size() > 255) ::abort();
  if (textLoaded) {
    textStore.topLine = int16_t(Word(data, size, 1));
    textStore.leftColumn = int16_t(Word(data, size, 3));
    codePage = uint8_t(1 + (size > 5 ? data[5] % 4 : 0));
    colourTextOn = size > 6 ? data[6] & 1 : 1;
    DrawTextPanel();
    DrawCodePageName();
    if (textStore.topLine < 0 || textStore.leftColumn < 0) ::abort();
    FreeText();
    textLoaded = 0;
  }
  if (RtBlocksInUse() != 0) ::abort();
  if (StrayAccessCount() != 0) ::abort();
  return 0;
}
