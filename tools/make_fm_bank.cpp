// make_fm_bank: writes FM.DAT (1408 bytes) from its readable source,
// data/fm_bank.txt, or imports a 128-instrument IBK bank or the melodic
// instruments of an OP2 (GENMIDI) bank, also straight from a WAD file.
// Usage: make_fm_bank SOURCE.txt FM.DAT | make_fm_bank --ibk|--op2 BANK FM.DAT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/fm_bank_source.h"

namespace {

// Turns one input file into a bank held in memory, then puts it on disk in a single step. The
// whole input is read first and goes to one of three converters chosen by the arguments, and the
// result reaches the output path only if it is not empty. Wrong usage exits with 2, a failed read,
// conversion or write with 1.
const char* const Usage =
    "usage: make_fm_bank SOURCE.txt OUTPUT.DAT\n"
    "       make_fm_bank --ibk BANK.IBK OUTPUT.DAT\n"
    "       make_fm_bank --op2 GENMIDI.OP2|FILE.WAD OUTPUT.DAT\n"
    "Builds the FM instrument bank of zul33 (1408 bytes) from a bank source:\n"
    "\"patch NAME key=value...\" lines define sounds, \"program N PATCH\n"
    "[key=value...]\" lines give each of the programs 0 to 127 a sound.\n"
    "See data/fm_bank.txt for the keys. With --ibk it imports the 128\n"
    "instruments of an IBK bank as programs 0 to 127, raised an octave where\n"
    "their frequency multiples allow, since zul33's note table sounds an\n"
    "octave low at multiple 1. With --op2 it imports the 128 melodic\n"
    "instruments (first voice) of an OP2 bank, or of the GENMIDI lump of a WAD.\n";

// ok reflects the open alone, so an empty file comes back as an empty string with ok true and is
// left to the converter.
std::string ReadAll(const char* path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = bool(in);
  std::stringstream text;
  if (ok) text << in.rdbuf();
  return text.str();
}

// Writes beside the target and renames over it, so a failed run never
// leaves a damaged bank behind.
bool WriteBank(const std::string& path, const std::vector<uint8_t>& bank) {
  std::string temp = path + ".tmp";
  {
    // The inner block destroys the stream, and so closes the file, before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // catches those too.
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << Usage;
    return 0;
  }
  bool ibk = argc == 4 && std::string(argv[1]) == "--ibk";
  bool op2 = argc == 4 && std::string(argv[1]) == "--op2";
  if (argc != 3 && !ibk && !op2) {
    std::cerr << Usage;
    return 2;
  }
  // Counting from the end serves both forms: with argc 3 these are arguments 1 and 2, with argc 4
  // they are 2 and 3.
  const char* input = argv[argc - 2];
  const char* output = argv[argc - 1];
  bool ok = false;
  std::string text = ReadAll(input, ok);
  if (!ok) {
    std::cerr << "make_fm_bank: cannot read " << input << "\n";
    return 1;
  }
  std::string error;
  // Compile does not take this counter, so it stays 0 for a text source and the closing note is
  // not printed.
  int kept = 0;
  std::vector<uint8_t> bytes(text.begin(), text.end());
  std::vector<uint8_t> bank = ibk   ? fmbank::FromIbk(bytes, kept, error)
                              : op2 ? fmbank::FromOp2(bytes, kept, error)
                                    : fmbank::Compile(text, error);
  // An empty bank signals failure; returning here leaves an existing output file untouched.
  if (bank.empty()) {
    std::cerr << "make_fm_bank: " << input << ": " << error << "\n";
    return 1;
  }
  if (!WriteBank(output, bank)) {
    std::cerr << "make_fm_bank: cannot write " << output << "\n";
    return 1;
  }
  if (kept > 0) std::cout << kept << " instruments have frequency multiples above 6 and play an octave low\n";
  return 0;
}
