// A stand-in for libFuzzer's main: feeds the target the files named on the
// command line (a folder: every file in it, a seed corpus), then --runs=N
// pseudo-random inputs of varied length (fixed seed, so a failure repeats).
// Used where clang's fuzzer runtime is not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input files a command-line name stands for, in name order for a folder.
std::vector<std::string> InputFiles(const std::string& name) {
  std::error_code error;
  if (!std::filesystem::is_directory(name, error)) return {name};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(name, error))
    if (entry.is_regular_file(error)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  long seeds = 0;
  size_t maxLength = 4096;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::strtol(argv[i] + 7, nullptr, 10);
    } else if (std::strncmp(argv[i], "--max-len=", 10) == 0) {
      maxLength = size_t(std::strtoul(argv[i] + 10, nullptr, 10));
    } else {
      std::vector<std::string> files = InputFiles(argv[i]);
      if (files.empty()) {
        std::fprintf(stderr, "no inputs in %s\n", argv[i]);
        return 1;
      }
      for (const std::string& file : files) {
        std::ifstream f(file, std::ios::binary);
        if (!f) {  // as libFuzzer stops on an input it cannot open
          std::fprintf(stderr, "cannot read %s\n", file.c_str());
          return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++seeds;
      }
    }
  }
  std::mt19937 rng(12345);
  std::vector<uint8_t> input;
  for (long run = 0; run < runs; ++run) {
    size_t length = rng() % (maxLength + 1);
    if (run % 4 == 0) length = rng() % 64;
    input.resize(length);
    for (auto& b : input) b = uint8_t(rng());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%ld seed inputs and %ld runs passed\n", seeds, runs);
  return 0;
}
