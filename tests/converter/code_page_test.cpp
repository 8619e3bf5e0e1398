// The four built-in character translation tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/code_page_data.h"
#include "support/test_machine.h"

namespace {

std::vector<uint8_t> BuiltTables() {
  std::vector<uint8_t> tables(CodePageTableBytes, 0xAA);
  BuildCodePageTables(tables.data());
  return tables;
}

TEST(CodePageTables, LowerHalfMapsToItselfInEveryTable) {
  std::vector<uint8_t> tables = BuiltTables();
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 0x80; ++c) ASSERT_EQ(tables[256 * k + c], c) << "table " << k + 1 << " code " << c;
  for (int c = 0x80; c < 0x100; ++c) ASSERT_EQ(tables[c], c) << "table 1 code " << c;
}

// Tables 3 and 4 against the KOI8-R, Windows-1251, code page 866 and 437
// decodings of an independent library (tests/fixtures/make_code_page_fixture.py).
TEST(CodePageTables, CyrillicTablesMatchIndependentDecoding) {
  std::vector<uint8_t> expected = ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/code_pages_cyrillic.bin");
  ASSERT_EQ(expected.size(), 512u);
  std::vector<uint8_t> tables = BuiltTables();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(tables[512 + c], expected[c]) << "KOI8-R code 0x" << std::hex << c;
    EXPECT_EQ(tables[768 + c], expected[256 + c]) << "Windows-1251 code 0x" << std::hex << c;
  }
}

TEST(CodePageTables, NamedCodesTranslate) {
  struct Case {
    int table;
    uint8_t from;
    uint8_t to;
  };
  const Case cases[] = {
      // ISO 8859-1 letters with a code page 865 place, and one without.
      {2, 0xC4, 0x8E}, {2, 0xC5, 0x8F}, {2, 0xC6, 0x92}, {2, 0xD6, 0x99}, {2, 0xD8, 0x9D}, {2, 0xDC, 0x9A},
      {2, 0xE4, 0x84}, {2, 0xE5, 0x86}, {2, 0xE6, 0x91}, {2, 0xF6, 0x94}, {2, 0xF8, 0x9B}, {2, 0xFC, 0x81},
      {2, 0xC7, 0xC7}, {2, 0x8E, 0x8E},
      // KOI8-R characters that code page 866 lacks.
      {3, 0x93, 0xF4}, {3, 0x97, 0xF7}, {3, 0x98, 0xF3}, {3, 0x99, 0xF2}, {3, 0x9B, 0xF5}, {3, 0x9D, 0xFD},
      {3, 0x9F, 0xF6}, {3, 0xBF, 0xFC},
      // Windows-1251: the letter ranges' ends, Ё and ё, a punctuation code.
      {4, 0xC0, 0x80}, {4, 0xDF, 0x9F}, {4, 0xE0, 0xA0}, {4, 0xEF, 0xAF}, {4, 0xF0, 0xE0}, {4, 0xFF, 0xEF},
      {4, 0xA8, 0x20}, {4, 0xB8, 0x20}, {4, 0x85, 0x20}, {4, 0xBF, 0x20},
  };
  std::vector<uint8_t> tables = BuiltTables();
  for (const Case& c : cases)
    EXPECT_EQ(tables[256 * (c.table - 1) + c.from], c.to) << "table " << c.table << " code 0x" << std::hex << int(c.from);
}

TEST(CodePageTables, Latin1TableChangesOnlyItsTwelveLetters) {
  std::vector<uint8_t> tables = BuiltTables();
  int changed = 0;
  for (int c = 0; c < 256; ++c) changed += tables[256 + c] != c;
  EXPECT_EQ(changed, 12);
}

}  // namespace
