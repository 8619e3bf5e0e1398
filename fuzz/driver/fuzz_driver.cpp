// A stand-in for libFuzzer's main: feeds the target the files named on the
// command line, then --runs=N pseudo-random inputs of varied length (fixed
// seed, so a failure repeats). Used where clang's fuzzer runtime is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 1000;
  size_t maxLength = 4096;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::strtol(argv[i] + 7, nullptr, 10);
    } else if (std::strncmp(argv[i], "--max-len=", 10) == 0) {
      maxLength = size_t(std::strtoul(argv[i] + 10, nullptr, 10));
    } else {
      std::ifstream f(argv[i], std::ios::binary);
      if (!f) {  // as libFuzzer stops on an input it cannot open
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 1;
      }
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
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
  std::printf("%ld runs passed\n", runs);
  return 0;
}
