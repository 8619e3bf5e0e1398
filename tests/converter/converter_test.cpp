// zulconv end to end: a zul30.cfg in a folder, the program run there, the
// console text and every byte of the zul33.cfg it leaves.
#include <gtest/gtest.h>


#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audio/preset_calc.h"
#include "audio/preset_model.h"
#include "converter/code_page_data.h"
#include "support/test_machine.h"

namespace {

// Checks how a 2061-byte old configuration becomes a 12204-byte new one: mixer and parameter bytes
// are carried over, the rest is generated. OldConfig builds a patterned input, Convert runs the
// program on it in its own folder, and the tests compare the result at fixed offsets. For the
// preset tables the expected bytes come from calling CalculatePreset in the test process, which
// works through the global pointers presetParams and presetTables. The refusal cases check that a
// failed run leaves the folder as it was. This banner opens the output of successful and refused
// runs alike.
const std::string banner =
    "Config file converter from version 3.0 to 3.3 for\n"
    "Tonvarka v3.3 for SB16 by the zul33 project\n"
    "(c) 2026 The zul33 project, free software\n"
    "Web page : https://zul33.example.org\n"
    "E-mail   : zul33@example.org\n"
    "\n";

// Each offset is the previous one plus its block: 46 + 12 * 56 = 718, + 12 * 827 = 10642, + 256
// words = 11154, + 13 words = 11180, and 1024 bytes of code pages end the file at 12204.
constexpr size_t ParamsIn = 45, ParamsOut = 46, TablesOut = 718, ShaperOut = 10642, EchoOut = 11154,
                 PagesOut = 11180;

// The five sections of a preset table: the switch row, the first and last
// byte of the section (its on-byte first).
struct Section {
  int switchRow;
  size_t first;
  size_t last;
};
// Listed in byte order, not by switch row; together they cover bytes 0 to 826 without a gap.
// OldConfig pairs this order with the columns of its on table, so both must change together.
const Section sections[] = {{1, 0, 256}, {8, 257, 769}, {5, 770, 784}, {12, 785, 799}, {15, 800, 826}};

// Low byte first, as in the file; at + 1 must lie inside the vector.
void PutWord(std::vector<uint8_t>& v, size_t at, uint16_t w) {
  v[at] = uint8_t(w);
  v[at + 1] = uint8_t(w >> 8);
}

uint16_t GetWord(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | (v[at + 1] << 8)); }

// An old file whose presets switch different sections on (exactly 65535) and
// off (0, and the near misses 1 and 65534); values within their ranges.
std::vector<uint8_t> OldConfig() {
  std::vector<uint8_t> v(2061);
  // The factor is odd, so 256 neighbouring bytes all differ and a block copied from a shifted
  // place is noticed.
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 37 + 11);
  const uint16_t inRange[28] = {0, 5, 100, 1000, 0, 30000, 900, 0, 10, 10, 1000, 0, 2000, 1100,
                                0, 4000, 50, 10, 60, 20, 40, 30, 30, 40, 20, 50, 10, 800};
  const uint16_t on[12][5] = {
      // comp, dist, filter1, filter2, rev
      {0, 0, 0, 0, 0},
      {65535, 0, 0, 0, 0},
      {0, 65535, 0, 0, 0},
      {0, 0, 65535, 0, 0},
      {0, 0, 0, 65535, 0},
      {0, 0, 0, 0, 65535},
      {65535, 65535, 65535, 65535, 65535},
      {1, 65534, 1, 65534, 1},
      {65535, 0, 65535, 0, 65535},
      {0, 65535, 0, 65535, 0},
      {65534, 65534, 65534, 65534, 65534},
      {65535, 65535, 0, 0, 0},
  };
  for (int p = 0; p < 12; ++p) {
    // Adding p makes the presets differ, so mixing them up shows: row 4 is 1000 in preset 1 and
    // 1011 in preset 12. Every third row, starting with row 2, keeps its table value.
    for (int r = 0; r < 28; ++r) PutWord(v, ParamsIn + 56 * p + 2 * r, uint16_t(inRange[r] + (r % 3 == 1 ? 0 : p)));
    // Has to follow the loop above, which also writes the switch rows and would overwrite these
    // values.
    for (int s = 0; s < 5; ++s) PutWord(v, ParamsIn + 56 * p + 2 * (sections[s].switchRow - 1), on[p][s]);
  }
  return v;
}

struct Conversion {
  int status;
  std::string output;
  std::vector<uint8_t> result;
};

Conversion Convert(const std::string& tag, const std::vector<uint8_t>& old) {
  std::string dir = MakeTempDir(tag);
  WriteFileBytes(dir + "/zul30.cfg", old);
  Conversion run;
  // The program is given no file names and works in the current folder, hence the cd.
  run.status = RunCommand("cd '" + dir + "' && " + ZULCONV_BIN, &run.output);
  run.result = ReadFileBytes(dir + "/zul33.cfg");
  return run;
}

TEST(Converter, PrintsProgressAndWritesTheWholeFile) {
  std::vector<uint8_t> old = OldConfig();
  Conversion run = Convert("convert", old);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, banner + "----------------------------\nD,1,2,3,4,5,6,7,8,9,10,11,12\nOk\n\n");
  // An assertion, because the checks below index up to the last byte.
  ASSERT_EQ(run.result.size(), 12204u);
  const std::vector<uint8_t>& cfg = run.result;
  EXPECT_EQ(std::vector<uint8_t>(cfg.begin(), cfg.begin() + 6), (std::vector<uint8_t>{0, 1, 1, 1, 0, 0}));
  // The 40 mixer bytes move up by one, from offset 5 to 6, and so does the parameter block after
  // them.
  EXPECT_TRUE(std::equal(cfg.begin() + 6, cfg.begin() + 46, old.begin() + 5)) << "mixer record";
  EXPECT_TRUE(std::equal(cfg.begin() + 46, cfg.begin() + 718, old.begin() + 45)) << "parameter block";
  for (size_t k = 0; k < 256; ++k) ASSERT_EQ(GetWord(cfg, ShaperOut + 2 * k), 0x0066) << "shaper entry " << k + 1;
  const uint16_t echo[13] = {5000, 100, 2000, 50, 0, 0, 0, 0, 0, 0, 0, 0, 1000};
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(GetWord(cfg, EchoOut + 2 * i), echo[i]) << "echo word " << i;
  std::vector<uint8_t> pages(CodePageTableBytes);
  // Shows only that the tables are stored at the right place; their contents have their own tests.
  BuildCodePageTables(pages.data());
  EXPECT_TRUE(std::equal(pages.begin(), pages.end(), cfg.begin() + PagesOut)) << "code page tables";
}

// A section whose switch row is not exactly 65535 has its on-byte and all of
// its data 0; the sections that are on hold what the preset calculation
// computes from cleared tables.
TEST(Converter, PresetTablesAreCalculatedFromClearedTables) {
  std::vector<uint8_t> old = OldConfig();
  Conversion run = Convert("tables", old);
  ASSERT_EQ(run.result.size(), 12204u);
  PresetParams params[12];
  PresetTable tables[12];
  // Local arrays start with undefined contents, while a section that is off is expected to be all
  // 0.
  std::memset(tables, 0, sizeof tables);
  presetParams = params;
  for (int p = 0; p < 12; ++p) {
    presetTables[p] = &tables[p];
    for (int r = 0; r < 28; ++r) params[p].words[r] = GetWord(old, ParamsIn + 56 * p + 2 * r);
  }
  // Takes preset numbers from 1 and needs both global pointers set up above.
  for (int p = 1; p <= 12; ++p) CalculatePreset(p);
  for (int p = 0; p < 12; ++p) {
    // Compares the struct as raw bytes, so its memory layout has to match the 827-byte record in
    // the file.
    const uint8_t* expected = reinterpret_cast<const uint8_t*>(&tables[p]);
    const uint8_t* actual = run.result.data() + TablesOut + 827 * p;
    EXPECT_EQ(std::memcmp(expected, actual, 827), 0) << "preset " << p + 1;
    for (const Section& s : sections) {
      // Only 65535 counts as on here. 1 and 65534 are off, although the presets panel shows any
      // nonzero switch as On.
      if (params[p].words[s.switchRow - 1] == 65535) continue;
      for (size_t b = s.first; b <= s.last; ++b)
        ASSERT_EQ(actual[b], 0) << "preset " << p + 1 << " switch row " << s.switchRow << " byte " << b;
    }
  }
  // The arrays end with this function, so the globals must not go on pointing at them.
  for (auto& table : presetTables) table = nullptr;
  presetParams = nullptr;
}

TEST(Converter, ResultDependsOnlyOnMixerAndParameters) {
  std::vector<uint8_t> old = OldConfig();
  Conversion first = Convert("twice-a", old);
  Conversion again = Convert("twice-b", old);
  ASSERT_EQ(first.result.size(), 12204u);
  // Two runs in different folders must agree byte for byte, so nothing in the file may depend on
  // time, folder or leftover memory.
  EXPECT_EQ(first.result, again.result);
  std::vector<uint8_t> noise = old;
  for (size_t i = 0; i < 5; ++i) noise[i] = uint8_t(~noise[i]);
  // 717 is the end of the parameter block, 45 + 672. Multiplying by 13 and adding 101 changes
  // every byte value, since 12 * x + 101 is odd and never a multiple of 256.
  for (size_t i = 717; i < 2061; ++i) noise[i] = uint8_t(noise[i] * 13 + 101);
  Conversion other = Convert("twice-c", noise);
  EXPECT_EQ(first.result, other.result);
}

TEST(Converter, ReplacesAnExistingConfiguration) {
  std::string dir = MakeTempDir("replace");
  WriteFileBytes(dir + "/zul30.cfg", OldConfig());
  // The upper-case name has to be recognised as the same file; otherwise a second, lower-case one
  // would appear in the listing below.
  WriteFileBytes(dir + "/ZUL33.CFG", std::vector<uint8_t>(12204, 0x5A));
  EXPECT_EQ(RunCommand("cd '" + dir + "' && " + ZULCONV_BIN), 0);
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"ZUL33.CFG", "zul30.cfg"}));
  std::vector<uint8_t> cfg = ReadFileBytes(dir + "/ZUL33.CFG");
  ASSERT_EQ(cfg.size(), 12204u);
  // The old contents were 0x5A throughout, so a 1 here proves the file was rewritten.
  EXPECT_EQ(cfg[1], 1);
}

TEST(Converter, ReadsAReadOnlyOldConfiguration) {
  std::string dir = MakeTempDir("readonly");
  WriteFileBytes(dir + "/zul30.cfg", OldConfig());
  ::chmod((dir + "/zul30.cfg").c_str(), 0444);
  std::string output;
  EXPECT_EQ(RunCommand("cd '" + dir + "' && " + ZULCONV_BIN, &output), 0) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg").size(), 12204u);
}

TEST(Converter, RefusesMissingOrDamagedInputExitsOneAndWritesNothing) {
  struct Case {
    const char* tag;
    int size;  // -1: no zul30.cfg at all
    const char* message;
  };
  // 2060 and 2062 lie one byte either side of the only accepted size, 2061. An empty file exists,
  // so it is reported as damaged rather than not found.
  const Case cases[] = {
      {"missing", -1, "File ZUL30.CFG not found"},
      {"short", 2060, "File ZUL30.CFG damaged"},
      {"long", 2062, "File ZUL30.CFG damaged"},
      {"empty", 0, "File ZUL30.CFG damaged"},
  };
  const std::vector<uint8_t> previous(12204, 0xA5);
  for (const Case& c : cases) {
    std::string dir = MakeTempDir(c.tag);
    WriteFileBytes(dir + "/zul33.cfg", previous);
    if (c.size >= 0) WriteFileBytes(dir + "/zul30.cfg", std::vector<uint8_t>(size_t(c.size), 1));
    // Taken after the inputs are in place, so the later comparison also catches a leftover
    // temporary file or a removed input.
    std::vector<std::string> before = FolderNames(dir);
    std::string output;
    // The extra arguments must change neither the message nor the exit status.
    EXPECT_EQ(RunCommand("cd '" + dir + "' && " + ZULCONV_BIN + " ignored -x", &output), 1) << c.tag;
    EXPECT_EQ(output, banner + c.message + "\n\n") << c.tag;
    EXPECT_EQ(FolderNames(dir), before) << c.tag;
    EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), previous) << c.tag;
  }
}

}  // namespace
