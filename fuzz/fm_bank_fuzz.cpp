// Fuzz target: random bytes through every FM bank importer (IBK, OP2 and
// WAD, SBI, BNK) and the bank source compiler, each also with its file's
// signature written over the start, so the fuzzer gets past the first
// check. No crash, no read outside the input, and every result is either
// refused with a message or a whole 1408-byte bank.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fm_bank_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Check(const Bytes& bank, const std::string& error) {
  if (bank.empty() ? error.empty() : bank.size() != fmbank::BankBytes) std::abort();
}

// The input with `magic` over its first bytes (when it is long enough).
Bytes WithMagic(const uint8_t* data, size_t size, const char* magic, size_t at = 0) {
  Bytes file(data, data + size);
  size_t n = std::strlen(magic);
  if (file.size() >= at + n) std::memcpy(file.data() + at, magic, n);
  return file;
}

void ImportAll(const Bytes& file) {
  std::string error;
  int kept = 0, imported = 0;
  Check(fmbank::FromIbk(file, kept, error), error);
  error.clear();
  Check(fmbank::FromOp2(file, kept, error), error);
  error.clear();
  Check(fmbank::FromBnk(file, Bytes(fmbank::BankBytes, 0x55), imported, kept, error), error);
  if (imported < 0 || imported > fmbank::ProgramCount) std::abort();
  Bytes bank(fmbank::BankBytes, 0x55);
  bool raised = false;
  error.clear();
  if (!fmbank::PutSbi(file, bank, int(file.empty() ? 0 : file.back() & 127), raised, error) &&
      (error.empty() || bank != Bytes(fmbank::BankBytes, 0x55)))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes raw(data, data + size);
  ImportAll(raw);
  ImportAll(WithMagic(data, size, "IBK\x1A"));
  ImportAll(WithMagic(data, size, "#OPL_II#"));
  ImportAll(WithMagic(data, size, "PWAD"));
  ImportAll(WithMagic(data, size, "SBI\x1A"));
  Bytes bnk = WithMagic(data, size, "ADLIB-", 2);
  if (bnk.size() >= 2) bnk[0] = 1, bnk[1] = 0;
  ImportAll(bnk);
  std::string error;
  Check(fmbank::Compile(std::string(raw.begin(), raw.end()), error), error);
  return 0;
}
