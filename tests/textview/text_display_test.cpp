// The text panel in video memory: scroll limits, translation tables and
// colours, and the code page name in the frame line.
#include <gtest/gtest.h>

#include "platform/bios/memory.h"
#include "platform/dos/runtime.h"
#include "shell/program_state.h"
#include "support/test_machine.h"
#include "textview/text_display.h"
#include "textview/text_store.h"

namespace {

// Each cell takes two bytes, the character at the even offset and its attribute after it, and a
// row of 80 cells takes 160. Row 7, column 1 therefore has its character at 1122 and its attribute
// at 1123.
uint8_t Char(int row, int col) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * col)); }
uint8_t Attr(int row, int col) { return PeekB(VideoSegment, uint16_t(160 * row + 2 * col + 1)); }

std::string RowText(int row) {
  std::string s;
  for (int x = 1; x <= 78; ++x) s += char(Char(row, x));
  return s;
}

// Line text as the panel shows it: characters, then zero bytes to column 78.
std::string Shown(const std::string& line) {
  std::string s = line.substr(0, 78);
  s.resize(78, '\0');
  return s;
}

class TextPanel : public testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("textpanel");
    MachineOptions options;
    options.in = "offline";
    options.mounts = {{'D', dir}};
    BootTestMachine(options);
    // Four tables of 256 bytes lie one after another. codePage counts from 1, so page 4 translates
    // through the bytes from offset 768 on.
    tables = static_cast<uint8_t*>(RtGetMem(1024));
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c) tables[256 * k + c] = uint8_t(c);
    // The starting table 4: Windows-1251 letters to code page 866, the rest of
    // the upper half blank.
    for (int c = 0x80; c <= 0xBF; ++c) tables[768 + c] = 0x20;
    // Two loops are needed because code page 866 splits its letters: 0xC0..0xEF go to 0x80..0xAF,
    // while 0xF0..0xFF continue at 0xE0, past the line-drawing characters.
    for (int c = 0xC0; c <= 0xEF; ++c) tables[768 + c] = uint8_t(0x80 + c - 0xC0);
    for (int c = 0xF0; c <= 0xFF; ++c) tables[768 + c] = uint8_t(0xE0 + c - 0xF0);
    codePageTables = tables;
    codePage = 1;
    colourTextOn = 1;
  }
  void TearDown() override {
    // A test that calls FreeText itself also sets textLoaded to 0, which keeps this from freeing
    // the same text twice.
    if (textLoaded) FreeText();
    textLoaded = 0;
    codePageTables = nullptr;
    EXPECT_EQ(StrayAccessCount(), 0u);
  }
  void Load(const std::string& text) {
    WriteFileBytes(dir + "/T.TXT", std::vector<uint8_t>(text.begin(), text.end()));
    // LoadText writes its result back into the name it is given, so it needs a variable of its own
    // here.
    std::string name = "D:\\T.TXT";
    LoadText(name);
    ASSERT_EQ(textLoaded, 1);
  }
  void LoadNumbered(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "LINE " + std::to_string(i) + "\r\n";
    Load(text);
  }
  std::string dir;
  uint8_t* tables = nullptr;
};

TEST_F(TextPanel, VerticalLimits) {
  struct Case {
    int lines;
    int16_t topLine;
    int16_t drawnTop;
  } cases[] = {
      {10, 5, 0},     // a short text always starts at its first line
      {100, 84, 84},  // Ctrl+PgDn: lastLine - 15
      {100, 500, 84},
      {100, -20, 0},  // PgUp on the first page
      {100, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines, topLine " << c.topLine);
    LoadNumbered(c.lines);
    // This has to follow the load, which sets topLine to 0. DrawTextPanel then brings the value
    // into range and stores it back, so the field is checked as well as the screen.
    textStore.topLine = c.topLine;
    DrawTextPanel();
    EXPECT_EQ(textStore.topLine, c.drawnTop);
    for (int row = 7; row <= 23; ++row) {
      int line = c.drawnTop + row - 7;
      EXPECT_EQ(RowText(row), Shown(line < c.lines ? "LINE " + std::to_string(line) : "")) << "row " << row;
    }
    FreeText();
    textLoaded = 0;
  }
}

// The limit comes from the longest line: 120 characters less 78 columns leaves 42. The long line
// is the second one, so its text appears on row 8.
TEST_F(TextPanel, HorizontalLimits) {
  std::string longLine;
  for (int i = 0; i < 120; ++i) longLine += char('A' + i % 26);
  Load("short\r\n" + longLine + "\r\n");
  struct Case {
    int16_t leftColumn, drawn;
  } cases[] = {{-10, 0}, {7, 7}, {500, 42}, {42, 42}};
  for (const Case& c : cases) {
    textStore.leftColumn = c.leftColumn;
    DrawTextPanel();
    EXPECT_EQ(textStore.leftColumn, c.drawn);
    EXPECT_EQ(RowText(8), Shown(longLine.substr(size_t(c.drawn))));
  }
  // This relies on the last case having drawn from column 42: screen column 78 then shows
  // character 42 + 77 = 119, the last of the 120.
  EXPECT_EQ(Char(8, 78), uint8_t(longLine.back())) << "End brings the last character to column 78";
  FreeText();
  textLoaded = 0;
  Load("short text\r\n");
  // With 10 characters in 78 columns there is nothing to scroll, and the position must become 0
  // rather than the negative 10 - 78.
  textStore.leftColumn = 10;  // -> on a short text
  DrawTextPanel();
  EXPECT_EQ(textStore.leftColumn, 0);
}

TEST_F(TextPanel, TranslatesThenColoursByTheShownCode) {
  Load(std::string("7a.\xC0\x85Z") + "\r\n");
  // An attribute the panel does not use for text marks the row, so cells that drawing leaves alone
  // can be told apart.
  for (int x = 0; x < 80; ++x) PokeB(VideoSegment, uint16_t(160 * 7 + 2 * x + 1), 0x4F);
  codePage = 4;
  DrawTextPanel();
  const struct {
    uint8_t ch, attr;
  } expected[] = {{'7', 10}, {'a', 2}, {'.', 8}, {0x80, 2}, {0x20, 8}, {'Z', 2}};
  // Colour follows the translated code: 0xC0 becomes 0x80, a letter, and gets 2, while 0x85
  // becomes a blank and gets 8 like the full stop. Digits get 10.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Char(7, 1 + i), expected[i].ch) << i;
    EXPECT_EQ(Attr(7, 1 + i), expected[i].attr) << i;
  }
  EXPECT_EQ(Char(7, 7), 0) << "past the line: character 0";
  EXPECT_EQ(Attr(7, 7), 0x4F) << "and the attribute stays";
  colourTextOn = 0;
  DrawTextPanel();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Attr(7, 1 + i), 8) << i;
  // Back on page 1, which maps each code to itself, the file's own bytes reappear: translation
  // happens while drawing and does not change the stored text.
  codePage = 1;
  DrawTextPanel();
  EXPECT_EQ(Char(7, 4), 0xC0);
  EXPECT_EQ(Char(7, 5), 0x85);
}

TEST_F(TextPanel, CodePageNameFillsTheFrameLine) {
  // Each name fills the eight cells 70 to 77. Shorter ones are padded on the left with 0xCD, the
  // double frame line, as in five of them before NRM.
  const char* names[4] = {"\xCD\xCD\xCD\xCD\xCDNRM", "ISOLAT-1", "\xCD\xCDKOI8-R", "\xCD\xCDWIN866"};
  for (int x = 0; x < 80; ++x) PokeB(VideoSegment, uint16_t(160 * 6 + 2 * x + 1), 0x1E);
  for (uint8_t page = 1; page <= 4; ++page) {
    codePage = page;
    DrawCodePageName();
    std::string shown;
    for (int x = 70; x <= 77; ++x) shown += char(Char(6, x));
    EXPECT_EQ(shown, names[page - 1]);
  }
  // The cells on either side must still be 0, which shows that no more than eight characters were
  // written.
  EXPECT_EQ(Char(6, 69), 0);
  EXPECT_EQ(Char(6, 78), 0);
  for (int x = 70; x <= 77; ++x) EXPECT_EQ(Attr(6, x), 0x1E);
}

}  // namespace
