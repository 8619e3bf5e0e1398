// make_zul30cfg: builds a "zul30.cfg" (the previous version's 2061-byte
// configuration) from a readable preset source, with mixer settings that
// give sound at once. zulconv then turns it into the shipped "zul33.cfg".
//
//   make_zul30cfg PRESETS.TXT OUT.CFG
//
// The source holds a [defaults] block and twelve [preset N] blocks of
// "name = value" lines; every preset starts from the defaults. '#' starts a
// comment. Unknown names, values outside a parameter's range and missing
// presets are refused with the line number, and nothing is written.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int Presets = 12;
constexpr int Rows = 28;
constexpr uint16_t On = 65535;

struct Param {
  const char* name;
  uint16_t min;
  uint16_t max;
  bool isSwitch;
};

// The 28 parameter rows in their order, with the ranges of the presets
// values panel.
const Param params[Rows] = {
    {"comp", 0, On, true},          {"comp.level1", 0, 9, false},   {"comp.level2", 10, 1000, false},
    {"comp.volume", 0, 2000, false}, {"filter1", 0, On, true},       {"filter1.period", 0, 40000, false},
    {"filter1.volume", 0, 2000, false}, {"dist", 0, On, true},       {"dist.level1", 1, 200, false},
    {"dist.level2", 1, 200, false},  {"dist.volume", 0, 2000, false}, {"filter2", 0, On, true},
    {"filter2.period", 0, 40000, false}, {"filter2.volume", 0, 2000, false}, {"rev", 0, On, true},
    {"rev.delay", 0, 5000, false},   {"rev.decay", 0, 100, false},   {"rev.delay1", 0, 2000, false},
    {"rev.decay1", 0, 100, false},   {"rev.delay2", 0, 2000, false}, {"rev.decay2", 0, 100, false},
    {"rev.delay3", 0, 2000, false},  {"rev.decay3", 0, 100, false},  {"rev.delay4", 0, 2000, false},
    {"rev.decay4", 0, 100, false},   {"rev.delay5", 0, 2000, false}, {"rev.decay5", 0, 100, false},
    {"rev.volume", 0, 2000, false},
};

// The 40-byte mixer record: master, voice and line loud, MIDI a little
// lower, tone flat, the line input's left channel into the left input mixer
// (the one the mono converter records), nothing else routed, gains x1.
const uint8_t mixer[40] = {
    0xF8, 0xF8,  // master
    0x80, 0x80,  // treble
    0x80, 0x80,  // bass
    0xF8, 0xF8,  // voice
    0xC0, 0xC0,  // MIDI
    0x00, 0x00,  // CD
    0xF8, 0xF8,  // line
    0x00,        // mic
    0x00,        // PC speaker
    0, 0, 0, 0, 255, 0, 0,  // left input: MIDI L, MIDI R, CD L, CD R, line L, line R, mic
    1,                      // input gain, left
    0, 0, 0, 0, 0, 0, 0,    // right input: the same sources
    1,                      // input gain, right
    0, 0, 0, 0, 0,          // to the output: CD L, CD R, line L, line R, mic
    1, 1,                   // output gain, left and right
    0,                      // mic automatic gain control
};

struct Source {
  std::string file;
  uint16_t defaults[Rows] = {};
  uint16_t values[Presets][Rows] = {};
  bool seen[Presets] = {};
  int block = -1;  // -1 none yet, 0 defaults, 1..12 a preset
};

// Reports a fault of the source at `line` (0: of the file as a whole).
bool Fail(const Source& s, int line, const std::string& message) {
  if (line > 0)
    std::fprintf(stderr, "%s:%d: %s\n", s.file.c_str(), line, message.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", s.file.c_str(), message.c_str());
  return false;
}

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

int FindParam(const std::string& name) {
  for (int r = 0; r < Rows; ++r)
    if (name == params[r].name) return r;
  return -1;
}

bool ParseValue(const Param& p, const std::string& text, uint16_t& value) {
  if (p.isSwitch) {
    if (text != "on" && text != "off") return false;
    value = text == "on" ? On : 0;
    return true;
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return false;
  unsigned long v = std::stoul(text);
  if (v < p.min || v > p.max) return false;
  value = uint16_t(v);
  return true;
}

bool ParseHeader(Source& s, int line, const std::string& text) {
  if (text == "[defaults]") {
    if (s.block >= 0) return Fail(s, line, "[defaults] must come first");
    s.block = 0;
    return true;
  }
  int n = 0;
  char close = 0;
  if (std::sscanf(text.c_str(), "[preset %d%c", &n, &close) != 2 || close != ']' || n < 1 || n > Presets)
    return Fail(s, line, "expected [defaults] or [preset N] with N from 1 to 12");
  if (s.seen[n - 1]) return Fail(s, line, "preset " + std::to_string(n) + " given twice");
  s.seen[n - 1] = true;
  s.block = n;
  for (int r = 0; r < Rows; ++r) s.values[n - 1][r] = s.defaults[r];
  return true;
}

bool ParseAssignment(Source& s, int line, const std::string& text) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return Fail(s, line, "expected name = value");
  if (s.block < 0) return Fail(s, line, "a value outside [defaults] or [preset N]");
  std::string name = Trim(text.substr(0, eq)), value = Trim(text.substr(eq + 1));
  int r = FindParam(name);
  if (r < 0) return Fail(s, line, "unknown parameter \"" + name + "\"");
  uint16_t v;
  if (!ParseValue(params[r], value, v)) {
    if (params[r].isSwitch) return Fail(s, line, name + " must be on or off");
    return Fail(s, line, name + " must be a whole number from " + std::to_string(params[r].min) + " to " +
                             std::to_string(params[r].max));
  }
  (s.block == 0 ? s.defaults : s.values[s.block - 1])[r] = v;
  return true;
}

bool ParseSource(Source& s, std::istream& in) {
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    std::string text = Trim(raw.substr(0, raw.find('#')));
    if (text.empty()) continue;
    bool ok = text[0] == '[' ? ParseHeader(s, line, text) : ParseAssignment(s, line, text);
    if (!ok) return false;
  }
  for (int p = 0; p < Presets; ++p)
    if (!s.seen[p]) return Fail(s, 0, "preset " + std::to_string(p + 1) + " is missing");
  return true;
}

// Five settings bytes (unused), the mixer, then the preset block: the
// parameters of the twelve presets and 1344 bytes that nothing reads.
std::vector<uint8_t> BuildV30(const Source& s) {
  std::vector<uint8_t> out(5, 0);
  out.insert(out.end(), mixer, mixer + sizeof mixer);
  for (int p = 0; p < Presets; ++p)
    for (int r = 0; r < Rows; ++r) {
      out.push_back(uint8_t(s.values[p][r]));
      out.push_back(uint8_t(s.values[p][r] >> 8));
    }
  out.resize(2061, 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::puts("usage: make_zul30cfg PRESETS.TXT OUT.CFG\n"
              "Builds a zul30.cfg from a preset source; zulconv turns it into a zul33.cfg.");
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: make_zul30cfg PRESETS.TXT OUT.CFG\n", stderr);
    return 2;
  }
  Source s;
  s.file = argv[1];
  std::ifstream in(s.file);
  if (!in) {
    std::fprintf(stderr, "make_zul30cfg: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!ParseSource(s, in)) return 1;
  std::vector<uint8_t> bytes = BuildV30(s);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_zul30cfg: cannot write %s\n", argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
