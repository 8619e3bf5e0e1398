// make_fm_bank: writes FM.DAT (1408 bytes) from its readable source,
// data/fm_bank.txt. Usage: make_fm_bank SOURCE.txt FM.DAT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/fm_bank_source.h"

namespace {

const char* const Usage =
    "usage: make_fm_bank SOURCE.txt OUTPUT.DAT\n"
    "Builds the FM instrument bank of zul33 (1408 bytes) from a bank source:\n"
    "\"patch NAME key=value...\" lines define sounds, \"program N PATCH\n"
    "[key=value...]\" lines give each of the programs 0 to 127 a sound.\n"
    "See data/fm_bank.txt for the keys.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << Usage;
    return 0;
  }
  if (argc != 3) {
    std::cerr << Usage;
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "make_fm_bank: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::vector<uint8_t> bank = fmbank::Compile(text.str(), error);
  if (bank.empty()) {
    std::cerr << "make_fm_bank: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  // Written beside the target and renamed over it, so a failed run never
  // leaves a damaged bank behind.
  std::string temp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
    if (!out.flush()) {
      std::cerr << "make_fm_bank: cannot write " << temp << "\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[2]) != 0) {
    std::cerr << "make_fm_bank: cannot write " << argv[2] << "\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
