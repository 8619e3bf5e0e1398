// The readable source of FM.DAT (data/fm_bank.txt) and its translation into
// the 1408-byte bank: 11 tables of 128 register values, table k holding
// parameter k of every program, and the import of other banks' formats (IBK,
// SBI, OP2 and WAD, BNK). Used by tools/fmbank, its tests and its fuzz target.
// Every importer checks sizes and offsets before it reads and answers a
// wrong file with an empty result and a message.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fmbank {

constexpr int ProgramCount = 128;
constexpr int ParamCount = 11;
constexpr size_t BankBytes = size_t(ProgramCount) * ParamCount;

// A sound as named values ("m.level", "c.ar", "fb", ...); absent ones are 0.
using Values = std::map<std::string, int>;

struct Field {
  std::string key;
  int max;
};

// Every key the source may set, with its largest value.
inline const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = [] {
    static const Field perOperator[] = {{"am", 1},  {"vib", 1}, {"sus", 1}, {"ksr", 1},
                                        {"mult", 15}, {"ksl", 3}, {"level", 63}, {"ar", 15},
                                        {"dr", 15}, {"sl", 15}, {"rr", 15}, {"wave", 7}};
    std::vector<Field> out;
    for (const char* op : {"m.", "c."})
      for (const Field& f : perOperator) out.push_back({op + f.key, f.max});
    out.push_back({"fb", 7});
    out.push_back({"con", 1});
    return out;
  }();
  return fields;
}

inline int Get(const Values& v, const std::string& key) {
  auto it = v.find(key);
  return it == v.end() ? 0 : it->second;
}

// The five operator registers 0x20, 0x40, 0x60, 0x80, 0xE0 of "m." or "c.".
inline std::array<uint8_t, 5> OperatorBytes(const Values& v, const std::string& op) {
  auto g = [&](const char* key) { return Get(v, op + key); };
  return {uint8_t(g("am") << 7 | g("vib") << 6 | g("sus") << 5 | g("ksr") << 4 | g("mult")),
          uint8_t(g("ksl") << 6 | g("level")), uint8_t(g("ar") << 4 | g("dr")),
          uint8_t(g("sl") << 4 | g("rr")), uint8_t(g("wave"))};
}

// The 11 bank parameters of one sound, in FM.DAT's order.
// Puts one program's 11 parameters into the bank, one into each table.
inline void PutProgram(std::vector<uint8_t>& bank, int program, const uint8_t* params) {
  for (int k = 0; k < ParamCount; ++k) bank[size_t(k) * ProgramCount + size_t(program)] = params[k];
}

inline std::array<uint8_t, ParamCount> InstrumentBytes(const Values& v) {
  auto m = OperatorBytes(v, "m.");
  auto c = OperatorBytes(v, "c.");
  uint8_t feedback = uint8_t(Get(v, "fb") << 1 | Get(v, "con"));
  return {m[0], m[1], m[2], m[3], m[4], feedback, c[0], c[1], c[2], c[3], c[4]};
}

// Reads "key=value" into v; false with a message when it is not a known key
// with a value in range.
inline bool ParseSetting(const std::string& token, Values& v, std::string& error) {
  size_t eq = token.find('=');
  std::string key = token.substr(0, eq);
  for (const Field& f : Fields()) {
    if (key != f.key) continue;
    if (eq == std::string::npos) break;
    std::string text = token.substr(eq + 1);
    size_t used = 0;
    int value = -1;
    try {
      value = std::stoi(text, &used, 10);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != text.size() || value < 0 || value > f.max) {
      error = "value of " + key + " must be 0 to " + std::to_string(f.max) + ": " + token;
      return false;
    }
    v[key] = value;
    return true;
  }
  error = "not a setting: " + token;
  return false;
}

inline bool ParseLine(const std::string& raw, std::map<std::string, Values>& patches,
                      std::vector<int>& programLines, std::vector<uint8_t>& bank, int lineNumber,
                      std::string& error) {
  std::istringstream in(raw.substr(0, raw.find('#')));
  std::string word;
  if (!(in >> word)) return true;
  Values values;
  std::string name;
  int program = -1;
  if (word == "patch") {
    if (!(in >> name) || patches.count(name)) {
      error = name.empty() ? "patch without a name" : "patch defined twice: " + name;
      return false;
    }
  } else if (word == "program") {
    std::string number, patch;
    in >> number >> patch;
    try {
      program = std::stoi(number);
    } catch (...) {
    }
    if (program < 0 || program >= ProgramCount || std::to_string(program) != number) {
      error = "program number must be 0 to 127: " + number;
      return false;
    }
    if (programLines[program]) {
      error = "program " + number + " defined twice (first on line " + std::to_string(programLines[program]) + ")";
      return false;
    }
    if (!patches.count(patch)) {
      error = "unknown patch: " + patch;
      return false;
    }
    values = patches[patch];
  } else {
    error = "a line begins with \"patch\" or \"program\": " + word;
    return false;
  }
  for (std::string token; in >> token;)
    if (!ParseSetting(token, values, error)) return false;
  if (program < 0) {
    patches[name] = values;
    return true;
  }
  programLines[program] = lineNumber;
  PutProgram(bank, program, InstrumentBytes(values).data());
  return true;
}

// The whole bank from the source text; empty with "line N: message" when the
// source is wrong or leaves a program undefined.
inline std::vector<uint8_t> Compile(const std::string& source, std::string& error) {
  std::vector<uint8_t> bank(BankBytes, 0);
  std::map<std::string, Values> patches;
  std::vector<int> programLines(ProgramCount, 0);
  std::istringstream in(source);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!ParseLine(line, patches, programLines, bank, number, error)) {
      error = "line " + std::to_string(number) + ": " + error;
      return {};
    }
  }
  for (int p = 0; p < ProgramCount; ++p) {
    if (!programLines[p]) {
      error = "program " + std::to_string(p) + " is not defined";
      return {};
    }
  }
  return bank;
}

// ---- import of an IBK bank ------------------------------------------------
// An IBK file: "IBK" 0x1A, 128 instruments of 16 bytes (registers 0x20, 0x23,
// 0x40, 0x43, 0x60, 0x63, 0x80, 0x83, 0xE0, 0xE3, 0xC0 and five bytes we do
// not use), then 128 names of 9 bytes.
constexpr size_t IbkBytes = 4 + 128 * 16 + 128 * 9;

// Where each FM.DAT parameter sits in an IBK instrument.
constexpr int IbkOffset[ParamCount] = {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9};

// The driver's note table sounds an octave below the written pitch at
// frequency multiple 1. Doubling both multiples puts an imported sound back
// at its pitch; that is exact for multiples 0 (half) to 6 only, so sounds
// with a higher one stay as they are. Returns false for those.
inline bool RaiseOctave(uint8_t& modulator20, uint8_t& carrier20) {
  static const uint8_t Doubled[7] = {1, 2, 4, 6, 8, 10, 12};
  if ((modulator20 & 15) > 6 || (carrier20 & 15) > 6) return false;
  modulator20 = uint8_t((modulator20 & 0xF0) | Doubled[modulator20 & 15]);
  carrier20 = uint8_t((carrier20 & 0xF0) | Doubled[carrier20 & 15]);
  return true;
}

// Puts a record in the IBK/SBI register layout in as program p, raised an
// octave where its multiples allow; false when it stays an octave low.
inline bool PutRecord(const uint8_t* in, std::vector<uint8_t>& bank, int p) {
  uint8_t params[ParamCount];
  for (int k = 0; k < ParamCount; ++k) params[k] = in[IbkOffset[k]];
  bool raised = RaiseOctave(params[0], params[6]);
  PutProgram(bank, p, params);
  return raised;
}

// FM.DAT from an IBK file; `kept` counts the sounds left an octave low.
inline std::vector<uint8_t> FromIbk(const std::vector<uint8_t>& file, int& kept, std::string& error) {
  kept = 0;
  if (file.size() != IbkBytes || file[0] != 'I' || file[1] != 'B' || file[2] != 'K' || file[3] != 0x1A) {
    error = "not an IBK bank (\"IBK\" 0x1A and " + std::to_string(IbkBytes) + " bytes)";
    return {};
  }
  std::vector<uint8_t> bank(BankBytes, 0);
  for (int p = 0; p < ProgramCount; ++p)
    if (!PutRecord(file.data() + 4 + 16 * p, bank, p)) ++kept;
  return bank;
}

// ---- import of an SBI instrument ------------------------------------------
// An SBI file: "SBI" 0x1A, a 32-byte name, then one instrument record as in
// an IBK bank (11 register bytes and 5 of padding, which some files leave out).
constexpr size_t SbiRecordAt = 4 + 32;
constexpr size_t SbiMinimumBytes = SbiRecordAt + 11;
constexpr size_t SbiBytes = SbiRecordAt + 16;

// Puts an SBI file's instrument into `bank` as `program`; `raised` says
// whether it could be raised an octave. False with a message for a file
// that is not an SBI instrument.
inline bool PutSbi(const std::vector<uint8_t>& file, std::vector<uint8_t>& bank, int program, bool& raised,
                   std::string& error) {
  if (file.size() < SbiMinimumBytes || file.size() > SbiBytes || file[0] != 'S' || file[1] != 'B' ||
      file[2] != 'I' || file[3] != 0x1A) {
    error = "not an SBI instrument (\"SBI\" 0x1A and " + std::to_string(SbiMinimumBytes) + " to " +
            std::to_string(SbiBytes) + " bytes)";
    return false;
  }
  if (bank.size() != BankBytes || program < 0 || program >= ProgramCount) {
    error = "no such program in the bank: " + std::to_string(program);
    return false;
  }
  raised = PutRecord(file.data() + SbiRecordAt, bank, program);
  return true;
}

// ---- import of an OP2 (GENMIDI) bank --------------------------------------
// "#OPL_II#", then 175 instruments of 36 bytes (flags, fine tune, fixed
// note, two voices of 16 bytes), then their names; the first 128 are the
// melodic programs. A voice: modulator 0x20, 0x60, 0x80, 0xE0, key scale
// (0x40's top bits), level; feedback 0xC0; the carrier's six; one unused
// byte; the note offset (signed 16-bit). The first voice is taken.
constexpr size_t Op2InstrumentBytes = 36;
constexpr size_t Op2MinimumBytes = 8 + 128 * Op2InstrumentBytes;

inline uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The GENMIDI lump of a WAD file, or the file itself when it is one already.
inline std::vector<uint8_t> Op2Lump(const std::vector<uint8_t>& file) {
  bool wad = file.size() >= 12 && (file[0] == 'I' || file[0] == 'P') && file[1] == 'W' && file[2] == 'A' &&
             file[3] == 'D';
  if (!wad) return file;
  uint32_t count = ReadLe32(file, 4), directory = ReadLe32(file, 8);
  for (uint64_t i = 0; i < count && uint64_t(directory) + 16 * (i + 1) <= file.size(); ++i) {
    size_t entry = size_t(directory + 16 * i);
    if (std::string(reinterpret_cast<const char*>(&file[entry + 8]), 7) != "GENMIDI" || file[entry + 15] != 0) continue;
    uint64_t at = ReadLe32(file, entry), size = ReadLe32(file, entry + 4);
    if (at + size > file.size()) return {};
    return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + size));
  }
  return {};
}

// FM.DAT from an OP2 bank (or a WAD holding one); `kept` counts the sounds
// left an octave low. A voice written an octave down (note offset -12 or
// less) already sounds where the driver's note table puts it.
inline std::vector<uint8_t> FromOp2(const std::vector<uint8_t>& file, int& kept, std::string& error) {
  kept = 0;
  std::vector<uint8_t> lump = Op2Lump(file);
  if (lump.size() < Op2MinimumBytes || std::string(lump.begin(), lump.begin() + 8) != "#OPL_II#") {
    error = "not an OP2 bank (\"#OPL_II#\" and 128 instruments), nor a WAD with a GENMIDI lump";
    return {};
  }
  std::vector<uint8_t> bank(BankBytes, 0);
  for (int p = 0; p < ProgramCount; ++p) {
    const uint8_t* v = lump.data() + 8 + Op2InstrumentBytes * size_t(p) + 4;
    auto offset = int16_t(uint16_t(v[14] | v[15] << 8));
    uint8_t mod20 = v[0], car20 = v[7];
    if (offset > -12 && !RaiseOctave(mod20, car20)) ++kept;
    const uint8_t params[ParamCount] = {mod20, uint8_t((v[4] & 0xC0) | (v[5] & 0x3F)), v[1], v[2], v[3], v[6],
                                        car20, uint8_t((v[11] & 0xC0) | (v[12] & 0x3F)), v[8], v[9], v[10]};
    PutProgram(bank, p, params);
  }
  return bank;
}

// ---- import of an AdLib BNK bank -----------------------------------------
// Header (28 bytes): version 1.0, "ADLIB-", the number of entries in use
// and in all (16-bit), the offsets of the name list and of the data
// (32-bit), 8 bytes of padding. Name list: 12-byte entries of a data record
// number (16-bit), an in-use flag and a 9-byte name. A data record (30
// bytes): mode, percussion voice, the modulator's and the carrier's 13
// one-byte fields, then both wave selects. The used records, in the order of
// their record numbers, become programs 0 up to 127.
constexpr size_t BnkHeaderBytes = 28;
constexpr size_t BnkEntryBytes = 12;
constexpr size_t BnkRecordBytes = 30;

inline uint16_t ReadLe16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// One operator's fields (key scale, multiple, feedback, attack, sustain
// level, sustaining, decay, release, level, tremolo, vibrato, rate scaling,
// connection) as registers 0x20, 0x40, 0x60, 0x80; each field is masked to
// its bits, so a stray value cannot spill into its neighbours.
inline std::array<uint8_t, 4> BnkOperator(const uint8_t* f) {
  return {uint8_t((f[9] & 1) << 7 | (f[10] & 1) << 6 | (f[5] & 1) << 5 | (f[11] & 1) << 4 | (f[1] & 15)),
          uint8_t((f[0] & 3) << 6 | (f[8] & 63)), uint8_t((f[3] & 15) << 4 | (f[6] & 15)),
          uint8_t((f[4] & 15) << 4 | (f[7] & 15))};
}

// The 11 FM.DAT parameters of a data record. The connection field is 1 for
// frequency modulation, which is bit 0 of 0xC0 clear.
inline std::array<uint8_t, ParamCount> BnkParams(const uint8_t* rec) {
  const uint8_t* mod = rec + 2;
  const uint8_t* car = rec + 15;
  auto m = BnkOperator(mod);
  auto c = BnkOperator(car);
  uint8_t feedback = uint8_t((mod[2] & 7) << 1 | ((mod[12] & 1) ^ 1));
  return {m[0], m[1], m[2], m[3], uint8_t(rec[28] & 7), feedback, c[0], c[1], c[2], c[3], uint8_t(rec[29] & 7)};
}

// The record numbers of the used entries, in order, without repeats; empty
// with a message when the header or the name list is wrong.
inline std::vector<uint16_t> BnkRecords(const std::vector<uint8_t>& file, std::string& error) {
  if (file.size() < BnkHeaderBytes || std::string(file.begin() + 2, file.begin() + 8) != "ADLIB-") {
    error = "not a BNK bank (a " + std::to_string(BnkHeaderBytes) + "-byte header with \"ADLIB-\")";
    return {};
  }
  if (file[0] != 1 || file[1] != 0) {
    error = "BNK version " + std::to_string(file[0]) + "." + std::to_string(file[1]) + " is not known (1.0 is)";
    return {};
  }
  uint64_t entries = ReadLe16(file, 10), names = ReadLe32(file, 12), data = ReadLe32(file, 16);
  if (names + entries * BnkEntryBytes > file.size()) {
    error = "the BNK name list runs past the end of the file";
    return {};
  }
  std::vector<uint16_t> records;
  for (uint64_t i = 0; i < entries; ++i) {
    size_t at = size_t(names + i * BnkEntryBytes);
    if (file[at + 2] == 0) continue;
    uint16_t record = ReadLe16(file, at);
    if (data + (uint64_t(record) + 1) * BnkRecordBytes > file.size()) {
      error = "the data of BNK instrument " + std::to_string(i) + " lies past the end of the file";
      return {};
    }
    records.push_back(record);
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  if (records.empty()) error = "the BNK bank holds no instrument";
  return records;
}

// FM.DAT from a BNK bank, on top of `base` for the programs the bank does
// not fill; `imported` counts the programs it fills, `kept` the sounds left
// an octave low.
inline std::vector<uint8_t> FromBnk(const std::vector<uint8_t>& file, const std::vector<uint8_t>& base,
                                    int& imported, int& kept, std::string& error) {
  imported = kept = 0;
  std::vector<uint16_t> records = BnkRecords(file, error);
  if (records.empty()) return {};
  std::vector<uint8_t> bank = base;
  bank.resize(BankBytes, 0);
  uint64_t data = ReadLe32(file, 16);
  for (; imported < ProgramCount && size_t(imported) < records.size(); ++imported) {
    auto params = BnkParams(file.data() + data + uint64_t(records[size_t(imported)]) * BnkRecordBytes);
    if (!RaiseOctave(params[0], params[6])) ++kept;
    PutProgram(bank, imported, params.data());
  }
  return bank;
}

}  // namespace fmbank
