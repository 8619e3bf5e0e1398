// The readable source of FM.DAT (data/fm_bank.txt) and its translation into
// the 1408-byte bank: 11 tables of 128 register values, table k holding
// parameter k of every program. Used by tools/make_fm_bank and its tests.
#pragma once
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
  auto bytes = InstrumentBytes(values);
  for (int k = 0; k < ParamCount; ++k) bank[size_t(k) * ProgramCount + size_t(program)] = bytes[size_t(k)];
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

// FM.DAT from an IBK file; `kept` counts the sounds left an octave low.
inline std::vector<uint8_t> FromIbk(const std::vector<uint8_t>& file, int& kept, std::string& error) {
  kept = 0;
  if (file.size() != IbkBytes || file[0] != 'I' || file[1] != 'B' || file[2] != 'K' || file[3] != 0x1A) {
    error = "not an IBK bank (\"IBK\" 0x1A and " + std::to_string(IbkBytes) + " bytes)";
    return {};
  }
  std::vector<uint8_t> bank(BankBytes, 0);
  for (int p = 0; p < ProgramCount; ++p) {
    const uint8_t* in = file.data() + 4 + 16 * p;
    uint8_t mod20 = in[0], car20 = in[1];
    if (!RaiseOctave(mod20, car20)) ++kept;
    for (int k = 0; k < ParamCount; ++k) bank[size_t(k) * ProgramCount + size_t(p)] = in[IbkOffset[k]];
    bank[size_t(p)] = mod20;
    bank[size_t(6 * ProgramCount + p)] = car20;
  }
  return bank;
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
    for (int k = 0; k < ParamCount; ++k) bank[size_t(k) * ProgramCount + size_t(p)] = params[k];
  }
  return bank;
}

}  // namespace fmbank
