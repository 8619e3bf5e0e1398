// UTF-8 texts: a file that is plainly UTF-8 text reads, through DOS, as its
// characters in the display font's code page (unknown ones as "?"); every
// other file reads as its bytes. End to end, the viewer shows the text's own
// characters.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "support/test_machine.h"

namespace {

struct TextCase {
  const char* name;
  std::string bytes;   // the file on the host
  uint16_t codePage;   // the display font's
  std::string read;    // what DOS reads
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Utf8Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8Texts, ReadInTheFontsCodePage) {
  const TextCase& c = GetParam();
  std::string dir = MakeTempDir("utf8text");
  WriteFileBytes(dir + "/text.txt", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
  MachineOptions options;
  options.in = "offline";
  BootTestMachine(options);
  DosInit(DosOptions{{{'D', dir}}, dir, dir + "/TEST.EXE", c.codePage});
  uint16_t h = 0, done = 0;
  ASSERT_EQ(DosOpen("D:\\TEXT.TXT", dosmode::ReadWrite, h), doserr::Ok);
  uint32_t size = 0, start = 0;
  ASSERT_EQ(DosSeek(h, 0, 2, size), doserr::Ok);
  ASSERT_EQ(DosSeek(h, 0, 0, start), doserr::Ok);
  EXPECT_EQ(size, c.read.size()) << "the size is the converted text's";
  std::string got(256, '\0');
  ASSERT_EQ(DosRead(h, got.data(), uint16_t(got.size()), done), doserr::Ok);
  got.resize(done);
  DosClose(h);
  EXPECT_EQ(got, c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Utf8Texts,
    testing::Values(
        TextCase{"Cp437Umlauts", "Gr\xC3\xBC\xC3\x9F" "e \xC2\xBD\r\n", 437, "Gr\x81\xE1" "e \xAB\r\n"},
        TextCase{"Cp866Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n", 866, "\x8F\xE0\xA8\xA2\xA5\xE2\n"},
        TextCase{"Cp865Nordic", "bl\xC3\xA5 \xC3\xB8l\n", 865, "bl\x86 \x9Bl\n"},
        TextCase{"UnknownCharactersAsQuestionMarks", "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC 1\n", 437, "?? ? 1\n"},
        TextCase{"Latin1StaysAsItsBytes", "Gr\xFC\xDF" "e\n", 437, "Gr\xFC\xDF" "e\n"},
        TextCase{"AsciiStaysAsItsBytes", "plain\tascii\r\n\x1A", 437, "plain\tascii\r\n\x1A"},
        TextCase{"ControlBytesMeanNoText", std::string("\xC3\xBC\0\x01", 4), 437, std::string("\xC3\xBC\0\x01", 4)},
        TextCase{"OverlongFormIsNoUtf8", "\xC0\xAF\xC3\xBC", 437, "\xC0\xAF\xC3\xBC"},
        TextCase{"CutSequenceIsNoUtf8", "ok \xE2\x82", 437, "ok \xE2\x82"},
        TextCase{"NoCodePageReadsBytes", "Gr\xC3\xBC\n", 0, "Gr\xC3\xBC\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Utf8TextRun, TheViewerShowsTheTextsOwnCharacters) {
  std::string dir = MakeRunFolder("utf8run");
  // The shipped configuration: its first translation (NRM) shows the codes as they are.
  WriteFileBytes(dir + "/zul33.cfg", ReadFileBytes(std::string(ZUL_BINARY_DIR) + "/data/zul33.cfg"));
  std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n";  // "Grüße €": no euro sign in 437
  WriteFileBytes(dir + "/lyrics.txt", std::vector<uint8_t>(text.begin(), text.end()));
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(4000, 128));
  std::string out;
  ASSERT_EQ(RunCommand("cd '" + dir + "' && '" + ZUL33_BIN +
                           "' --in=in.wav --out=out.wav --screen=none --screen-dump=screen.txt -tlyrics.txt 2>&1",
                       &out),
            0)
      << out;
  std::vector<uint8_t> dump = ReadFileBytes(dir + "/screen.txt");
  std::istringstream rows(std::string(dump.begin(), dump.end()));
  std::string row;
  for (int i = 0; i < 8; ++i) std::getline(rows, row);
  EXPECT_NE(row.find("Gr\xC3\xBC\xC3\x9F" "e ?"), std::string::npos) << row;
}

}  // namespace
