// Benchmarks of the file side of the console: loading a text of 8192 lines,
// drawing the text panel, and one listing of the file selector over a folder
// of 250 long names (each needing a short alias) and a search over 5000
// names that share one alias stem. No targets are set for
// these; the figures show that a listing or a load stays well below what a
// user notices (about 50 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/file_selector.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_find.h"
#include "platform/machine/machine.h"
#include "platform/dos/runtime.h"
#include "shell/program_state.h"
#include "textview/text_display.h"
#include "textview/text_store.h"

namespace {

const ProgramInfo benchInfo = {"bench_files", "", false, false};
uint8_t tables[1024];

const std::string& Folder() {
  static std::string dir = [] {
    char pattern[] = "/tmp/zul-bench-files-XXXXXX";
    if (!::mkdtemp(pattern)) ::abort();
    std::string d = pattern;
    FILE* f = std::fopen((d + "/WORDS.TXT").c_str(), "wb");
    for (int i = 0; i < 9000; ++i) std::fprintf(f, "line %d\twith a tab and some words of text\r\n", i);
    std::fclose(f);
    for (int i = 0; i < 250; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/a rather long song name %03d.mid", i);
      std::fclose(std::fopen((d + name).c_str(), "wb"));
    }
    MachineOptions options;
    options.virtualTime = true;
    options.mounts = {{'D', d}};
    std::string error;
    if (!MachineBoot(options, benchInfo, error)) ::abort();
    for (int i = 0; i < 1024; ++i) tables[i] = uint8_t(i);
    codePageTables = tables;
    return d;
  }();
  return dir;
}

void BM_LoadText8192Lines(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    std::string name = "D:\\WORDS.TXT";
    LoadText(name);
    benchmark::DoNotOptimize(textStore.lastLine);
    FreeText();
    textLoaded = 0;
  }
}
BENCHMARK(BM_LoadText8192Lines)->Unit(benchmark::kMillisecond);

void BM_DrawTextPanel(benchmark::State& state) {
  Folder();
  std::string name = "D:\\WORDS.TXT";
  LoadText(name);
  for (auto _ : state) {
    textStore.topLine = int16_t(textStore.topLine + 1);
    DrawTextPanel();
  }
  FreeText();
  textLoaded = 0;
}
BENCHMARK(BM_DrawTextPanel)->Unit(benchmark::kMicrosecond);

void BM_ListDirectory250LongNames(benchmark::State& state) {
  DosSetDrive(3);
  DosChangeDir(Folder().empty() ? "" : "D:\\");
  for (auto _ : state) {
    ListDirectory("*.*", 0x37);
    benchmark::DoNotOptimize(fileList.count);
  }
}
BENCHMARK(BM_ListDirectory250LongNames)->Unit(benchmark::kMillisecond);

// A folder of 5000 camera-style names, all with one alias stem: the search
// lists and aliases the whole folder each time it starts.
void BM_FindAll5000SameStem(benchmark::State& state) {
  static std::string dir = [] {
    std::string d = Folder() + "/photos";
    ::mkdir(d.c_str(), 0755);
    for (int i = 0; i < 5000; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/IMG_20201224_%06d.jpg", i);
      std::fclose(std::fopen((d + name).c_str(), "wb"));
    }
    return d;
  }();
  for (auto _ : state) {
    DosSearchRec rec;
    int n = 0;
    for (uint16_t e = DosFindFirst("D:\\PHOTOS\\*.*", 0x37, rec); e == 0; e = DosFindNext(rec)) ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FindAll5000SameStem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
