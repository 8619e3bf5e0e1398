// fmbank: writes FM.DAT (1408 bytes), zul33's FM instrument bank, from its
// readable source (data/fm_bank.txt) or from another bank's format: a
// 128-instrument IBK bank, the melodic instruments of an OP2 (GENMIDI) bank
// or of a WAD holding one, an AdLib BNK bank, or single SBI instruments
// put into an existing bank. The result is written beside the target and
// renamed over it, so a failed run leaves the old file as it was.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "fm_default_bank.h"
#include "platform/host/files/host_files.h"
#include "platform/host/screen/printable.h"
#include "platform/host/screen/terminal_session.h"
#include "tools/fm_bank_source.h"

namespace {

const char* const Usage =
    "usage: fmbank SOURCE.txt OUTPUT.DAT\n"
    "       fmbank --ibk BANK.IBK OUTPUT.DAT\n"
    "       fmbank --op2 GENMIDI.OP2|FILE.WAD OUTPUT.DAT\n"
    "       fmbank --bnk BANK.BNK OUTPUT.DAT\n"
    "       fmbank --sbi BASE.DAT|- PROGRAM=FILE.SBI [PROGRAM=FILE.SBI...] OUTPUT.DAT\n"
    "Builds the FM instrument bank of zul33 (FM.DAT, 1408 bytes).\n"
    "From a bank source: \"patch NAME key=value...\" lines define sounds,\n"
    "\"program N PATCH [key=value...]\" lines give each of the programs 0 to 127\n"
    "a sound; see data/fm_bank.txt for the keys.\n"
    "  --ibk  the 128 instruments of an IBK bank become programs 0 to 127.\n"
    "  --op2  the 128 melodic instruments (first voice) of an OP2 bank, or of\n"
    "         the GENMIDI lump of a WAD file.\n"
    "  --bnk  the instruments of an AdLib BNK bank, in the order of their\n"
    "         records, become programs 0 up to 127; programs the bank does not\n"
    "         fill keep the shipped bank's sounds.\n"
    "  --sbi  SBI instruments replace the given programs (0 to 127) of the bank\n"
    "         BASE.DAT, or of the shipped bank when BASE is \"-\".\n"
    "Imported sounds are raised an octave where their frequency multiples\n"
    "allow, since zul33's note table sounds an octave low at multiple 1 (OP2\n"
    "voices written an octave down are taken as they are).\n";

std::vector<uint8_t> DefaultBank() { return std::vector<uint8_t>(std::begin(FmDefaultBank), std::end(FmDefaultBank)); }

// Only regular files of a bounded size: a WAD holding the bank is the
// largest input there is.
constexpr uint64_t MaxInputBytes = 64u << 20;

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  std::string text;
  if (!ReadRegularFile(path, MaxInputBytes, text, why)) return false;
  bytes.assign(text.begin(), text.end());
  return true;
}

// Writes beside the target under a name of this process and renames over
// it, so a failed run never leaves a damaged bank behind.
bool WriteBank(const std::string& path, const std::vector<uint8_t>& bank) {
  std::string error;
  return ReplaceWholeFile(path, bank.data(), bank.size(), error);
}

// Names and bytes from the files reach the terminal with control bytes escaped.
int Fail(const std::string& message) {
  std::cerr << "fmbank: " << Printable(message) << "\n";
  return 1;
}

// "N=FILE" with N from 0 to 127; false when it is not that.
bool ParseAssignment(const std::string& arg, int& program, std::string& path) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0 || eq > 3 || eq + 1 == arg.size()) return false;
  program = 0;
  for (size_t i = 0; i < eq; ++i) {
    if (arg[i] < '0' || arg[i] > '9') return false;
    program = program * 10 + (arg[i] - '0');
  }
  path = arg.substr(eq + 1);
  return program < fmbank::ProgramCount && std::to_string(program) == arg.substr(0, eq);
}

// --sbi BASE PROGRAM=FILE... OUTPUT: the base bank with those programs replaced.
int PutInstruments(int argc, char** argv, std::vector<uint8_t>& bank, int& kept) {
  std::string base = argv[2];
  if (base == "-") {
    bank = DefaultBank();
  } else if (std::string why; !ReadAll(base, bank, why)) {
    return Fail(why);
  } else if (bank.size() != fmbank::BankBytes) {
    return Fail(base + ": not an FM.DAT bank (" + std::to_string(fmbank::BankBytes) + " bytes)");
  }
  std::set<int> given;
  for (int i = 3; i < argc - 1; ++i) {
    int program = 0;
    std::string path, error;
    if (!ParseAssignment(argv[i], program, path)) return Fail(std::string("not PROGRAM=FILE.SBI with a program from 0 to 127: ") + argv[i]);
    if (!given.insert(program).second) return Fail("program " + std::to_string(program) + " is given twice");
    std::vector<uint8_t> file;
    if (!ReadAll(path, file, error)) return Fail(error);
    bool raised = false;
    if (!fmbank::PutSbi(file, bank, program, raised, error)) return Fail(path + ": " + error);
    if (!raised) ++kept;
  }
  return 0;
}

// The bank one of the whole-bank forms asks for; empty after a message.
std::vector<uint8_t> ImportBank(const std::string& mode, const std::string& input, int& kept) {
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadAll(input, file, error)) {
    Fail(error);
    return {};
  }
  std::vector<uint8_t> bank;
  if (mode == "--ibk") {
    bank = fmbank::FromIbk(file, kept, error);
  } else if (mode == "--op2") {
    bank = fmbank::FromOp2(file, kept, error);
  } else if (mode == "--bnk") {
    int imported = 0;
    bank = fmbank::FromBnk(file, DefaultBank(), imported, kept, error);
    if (!bank.empty() && imported < fmbank::ProgramCount)
      std::cout << imported << " instruments imported; programs " << imported
                << " to 127 keep the shipped bank's sounds\n";
  } else {
    bank = fmbank::Compile(std::string(file.begin(), file.end()), error);
  }
  if (bank.empty()) Fail(input + ": " + error);
  return bank;
}

// A first SIGTERM, SIGHUP or SIGINT lets the (short) work finish, the bank
// written whole; a second one ends the run at once and removes the new file.
void FinishTheWork() {}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away costs only the words
  TerminalInstallSignalHandlers();
  TerminalSetEndRequest(FinishTheWork);
  std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 2 && (mode == "--help" || mode == "-h")) {
    std::cout << Usage;
    return 0;
  }
  bool whole = argc == 4 && (mode == "--ibk" || mode == "--op2" || mode == "--bnk");
  bool source = argc == 3 && mode.rfind("--", 0) != 0;
  bool sbi = argc >= 5 && mode == "--sbi";
  if (!whole && !source && !sbi) {
    std::cerr << Usage;
    return 2;
  }
  std::vector<uint8_t> bank;
  int kept = 0;
  if (sbi) {
    if (int status = PutInstruments(argc, argv, bank, kept)) return status;
  } else {
    bank = ImportBank(source ? "" : mode, argv[argc - 2], kept);
    if (bank.empty()) return 1;
  }
  const char* output = argv[argc - 1];
  if (!WriteBank(output, bank)) return Fail(std::string("cannot write ") + output);
  if (kept > 0) std::cout << kept << " instruments have frequency multiples above 6 and play an octave low\n";
  return 0;
}
