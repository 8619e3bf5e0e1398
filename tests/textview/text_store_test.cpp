// Text loading on small files: line endings, tabs, long lines, the limits of
// the store, the title the loader leaves and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/dos/runtime.h"
#include "shell/program_state.h"
#include "support/test_machine.h"
#include "textview/text_store.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// lastLine is an index, not a count, so the loop includes it. The textLoaded test has to come
// first: after an empty file lastLine is 65535, and the loop would run over lines that were not
// stored.
std::vector<std::string> StoredLines() {
  std::vector<std::string> lines;
  if (!textLoaded) return lines;
  for (int i = 0; i <= textStore.lastLine; ++i)
    lines.emplace_back(reinterpret_cast<const char*>(textStore.lineText[i]), textStore.lineLength[i]);
  return lines;
}

class TextLoading : public testing::Test {
 protected:
  // Kept apart from SetUp so that a test can boot again with a smaller heap. Each call makes a new
  // folder, and dir then names the latest one.
  void Boot(uint32_t memory = 16u << 20) {
    dir = MakeTempDir("textload");
    ::mkdir((dir + "/SONGS").c_str(), 0755);
    MachineOptions options;
    options.in = "offline";
    options.memory = memory;
    options.mounts = {{'D', dir}};
    BootTestMachine(options);
  }
  void SetUp() override { Boot(); }
  void TearDown() override {
    if (textLoaded) FreeText();
    textLoaded = 0;
  }
  // Loads bytes as D:\SONGS\WORDS.TXT; returns the name the loader leaves.
  std::string Load(const std::string& bytes) {
    WriteFileBytes(dir + "/SONGS/WORDS.TXT", Bytes(bytes));
    // The loader replaces this path with the bare file name on success or with an error message on
    // failure, so callers can tell the two apart by the returned string.
    std::string name = "D:\\SONGS\\WORDS.TXT";
    LoadText(name);
    return name;
  }
  std::string dir;
};

struct LoaderCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

// CR LF counts as one line end, but LF CR as two, so "D\n\r" gives D and then an empty line. A tab
// adds eight spaces whatever its column: "A\tB" is stored as 10 characters. A Ctrl-Z at the very
// end of the file is dropped, yet after a line ending it still leaves an empty last line.
TEST_F(TextLoading, SplitsLinesAsTheViewerShowsThem) {
  const std::string x300(300, 'x');
  const LoaderCase cases[] = {
      {"three CR LF lines", "ONE\r\nTWO\r\nTHREE\r\n", {"ONE", "TWO", "THREE"}},
      {"last line without a line ending keeps its last character", "ONE\r\nEND", {"ONE", "END"}},
      {"carriage returns alone lose nothing", "A\rBC\rD", {"A", "BC", "D"}},
      {"two carriage returns make an empty line", "A\r\rB\r\n", {"A", "", "B"}},
      {"line feeds alone end lines", "A\nB\nC\n", {"A", "B", "C"}},
      {"two line feeds make an empty line", "A\n\nB", {"A", "", "B"}},
      {"CR LF, LF and CR mixed each end one line", "A\r\nB\nC\rD\n\r", {"A", "B", "C", "D", ""}},
      {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
      {"a tab is eight spaces", "A\tB\r\n", {"A        B"}},
      {"Ctrl-Z after the last line ending", "ONE\r\n\x1A", {"ONE", ""}},
      {"Ctrl-Z right after the text", "END\x1A", {"END"}},
      {"Ctrl-Z inside the text is a character", "A\x1A" "B\r\n", {"A\x1A" "B"}},
      {"300 characters keep 254", x300 + "\r\nNEXT\r\n", {std::string(254, 'x'), "NEXT"}},
      {"300 characters at the end keep 254", x300, {std::string(254, 'x')}},
      {"tabs past the limit are cut", std::string(40, '\t'), {std::string(254, ' ')}},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = Load(c.bytes);
    EXPECT_EQ(name, "WORDS.TXT");
    ASSERT_EQ(textLoaded, 1);
    EXPECT_EQ(StoredLines(), c.lines);
    size_t longest = 1;
    for (const auto& l : c.lines) longest = std::max(longest, l.size());
    // The longest line is measured as stored, after tabs are widened and the cut at 254 is made:
    // 10 for "A\tB", 254 for the line of 300.
    EXPECT_EQ(textStore.longestLine, longest);
    FreeText();
    textLoaded = 0;
  }
}

TEST_F(TextLoading, ResetsTheScrollPositionAndFreesEveryBlock) {
  uint32_t blocks = RtBlocksInUse();
  uint32_t avail = RtMemAvail();
  // Values left over from an earlier text, which the load must replace with 0.
  textStore.topLine = 40;
  textStore.leftColumn = -3;
  Load("ONE\r\n\r\nTHREE\r\n");
  EXPECT_EQ(textStore.lastLine, 2);
  EXPECT_EQ(textStore.topLine, 0);
  EXPECT_EQ(textStore.leftColumn, 0);
  // Every stored line has a block of its own, the empty second one included, so three lines add
  // three blocks.
  EXPECT_EQ(RtBlocksInUse(), blocks + 3);
  FreeText();
  textLoaded = 0;
  EXPECT_EQ(RtBlocksInUse(), blocks);
  EXPECT_EQ(RtMemAvail(), avail);
}

// Each line holds its own index, so the last one reading "8191" shows that the first 8192 lines
// were kept and the rest dropped. The name still comes back as for a complete load.
TEST_F(TextLoading, StopsAfter8192Lines) {
  std::string text;
  for (int i = 0; i < 9000; ++i) text += std::to_string(i) + "\r\n";
  EXPECT_EQ(Load(text), "WORDS.TXT");
  EXPECT_EQ(textStore.lastLine, 8191);
  EXPECT_EQ(StoredLines().back(), "8191");
}

TEST_F(TextLoading, EmptyFileShowsItsNameAndLoadsNothing) {
  EXPECT_EQ(Load(""), "WORDS.TXT");
  EXPECT_EQ(textLoaded, 0);
  // No lines leave lastLine at 0 - 1, which is 65535 in 16 bits. FreeText must take that as
  // nothing to free.
  EXPECT_EQ(textStore.lastLine, 65535);
  FreeText();  // nothing to free, and nothing out of the store's bounds
}

TEST_F(TextLoading, FailuresLeaveTheirMessage) {
  WriteFileBytes(dir + "/SONGS/LOCKED.TXT", Bytes("text\r\n"));
  ::chmod((dir + "/SONGS/LOCKED.TXT").c_str(), 0444);
  struct Case {
    std::string name, message;
  } cases[] = {
      {"", "No TXT file"},
      {"D:\\SONGS\\NONE.TXT", "TXT file not found"},
      {"D:\\NODIR\\NONE.TXT", "TXT file not found"},
      {"D:\\SONGS", "TXT file not found"},
  };
  // The cases are not const because LoadText overwrites each name with its message. A missing
  // file, a missing folder and a folder given as the file all end in the same one.
  for (Case& c : cases) {
    LoadText(c.name);
    EXPECT_EQ(c.name, c.message);
    EXPECT_EQ(textLoaded, 0);
  }
}

TEST_F(TextLoading, ReadOnlyFileOpens) {
  WriteFileBytes(dir + "/SONGS/LOCKED.TXT", Bytes("read\nonly\n"));
  ::chmod((dir + "/SONGS/LOCKED.TXT").c_str(), 0444);
  std::string name = "D:\\SONGS\\LOCKED.TXT";
  LoadText(name);
  EXPECT_EQ(name, "LOCKED.TXT");
  EXPECT_EQ(StoredLines(), (std::vector<std::string>{"read", "only"}));
}

// This boots a second machine with a heap of 1000 bytes in place of the one from SetUp, so that
// both ways of running out can be reached.
TEST_F(TextLoading, OutOfMemoryFreesWhatWasRead) {
  Boot(1000);
  uint32_t blocks = RtBlocksInUse();
  EXPECT_EQ(Load(std::string(1200, 'a')), "Not enough memory to load TXT file") << "file larger than the heap";
  EXPECT_EQ(RtBlocksInUse(), blocks);
  // 320 bytes of tabs grow to 2400 characters: the heap runs out midway.
  std::string tabs;
  // Each line widens to 30 * 8 = 240 characters, below the cut at 254. The file's 320 bytes would
  // fit in the heap but the 2400 characters do not, so the load fails with some lines already
  // stored.
  for (int i = 0; i < 10; ++i) tabs += std::string(30, '\t') + "\r\n";
  EXPECT_EQ(Load(tabs), "Not enough memory to load TXT file");
  EXPECT_EQ(textLoaded, 0);
  EXPECT_EQ(RtBlocksInUse(), blocks);
  // The whole heap is available again, so the lines stored before the failure were given back too.
  EXPECT_EQ(RtMemAvail(), 1000u);
}

}  // namespace
