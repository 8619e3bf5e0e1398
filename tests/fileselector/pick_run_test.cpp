// The whole program offline: Alt+L opens the file selector, the BIOS keys
// enter a subdirectory and choose a text file there, the text viewer shows
// it, and at the end the configuration is written where the run started,
// not in the chosen file's directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/test_machine.h"

namespace {

const char* const keyScript =
    "0.20 down Alt\n0.22 down L\n0.30 up L\n0.32 up Alt\n"
    // [C:..] <..> <TEXTS> ...: into TEXTS, then [C:..] <..> WORDS.TXT
    "0.50 tap Right\n0.60 tap Right\n0.70 tap Enter\n"
    "0.80 tap Right\n0.90 tap Right\n1.00 tap Enter\n"
    "2.00 tap Esc\n";

std::vector<std::string> ScreenRows(const std::vector<uint8_t>& dump) {
  std::vector<std::string> rows;
  std::istringstream s(std::string(dump.begin(), dump.end()));
  for (std::string line; std::getline(s, line) && rows.size() < 25;) rows.push_back(line);
  return rows;
}

TEST(PickRun, ChosenTextLoadsAndTheConfigStaysWhereTheRunStarted) {
  std::string dir = MakeRunFolder("pick-run");
  std::vector<uint8_t> cfg = UnityConfig();
  for (int c = 0; c < 256; ++c) cfg[11180 + c] = uint8_t(c);  // code page table 1: every code itself
  WriteFileBytes(dir + "/zul33.cfg", cfg);
  ::mkdir((dir + "/texts").c_str(), 0755);
  std::string words = "FIRST LINE OF WORDS\r\nSECOND\r\n";
  WriteFileBytes(dir + "/texts/WORDS.TXT", std::vector<uint8_t>(words.begin(), words.end()));
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000 * 4, 128));
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(keyScript, keyScript + std::string(keyScript).size()));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN +
                              "' --in=in.wav --out=out.wav --keys=keys.txt --screen=none --screen-dump=screen.txt 2>&1",
                          &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << out;
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), cfg);
  struct stat st;
  EXPECT_NE(::stat((dir + "/texts/zul33.cfg").c_str(), &st), 0) << "written in the chosen file's directory";
  std::vector<std::string> rows = ScreenRows(ReadFileBytes(dir + "/screen.txt"));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_NE(rows[6].find("WORDS.TXT"), std::string::npos) << rows[6];
  EXPECT_NE(rows[7].find("FIRST LINE OF WORDS"), std::string::npos) << rows[7];
}

// A cancel returns the selector to the program file's folder, which is the
// folder the run started in: after entering TEXTS and cancelling, the
// second Alt+L finds TEXTS at the same place again and chooses from it.
TEST(PickRun, ACancelReturnsToTheFolderTheRunStartedIn) {
  std::string dir = MakeRunFolder("pick-cancel");
  std::vector<uint8_t> cfg = UnityConfig();
  for (int c = 0; c < 256; ++c) cfg[11180 + c] = uint8_t(c);
  WriteFileBytes(dir + "/zul33.cfg", cfg);
  ::mkdir((dir + "/texts").c_str(), 0755);
  std::string words = "CHOSEN AFTER A CANCEL\r\n";
  WriteFileBytes(dir + "/texts/WORDS.TXT", std::vector<uint8_t>(words.begin(), words.end()));
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000 * 4, 128));
  const std::string script =
      "0.20 tap Alt+L\n"
      "0.50 tap Right\n0.60 tap Right\n0.70 tap Enter\n"  // into TEXTS
      "0.90 tap Esc\n"                                     // cancel there
      "1.20 tap Alt+L\n"
      "1.50 tap Right\n1.60 tap Right\n1.70 tap Enter\n"  // into TEXTS again
      "1.80 tap Right\n1.90 tap Right\n2.00 tap Enter\n"  // WORDS.TXT
      "3.00 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN +
                              "' --in=in.wav --keys=keys.txt --screen=none --screen-dump=screen.txt 2>&1",
                          &out);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> rows = ScreenRows(ReadFileBytes(dir + "/screen.txt"));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_NE(rows[6].find("WORDS.TXT"), std::string::npos) << rows[6];
  EXPECT_NE(rows[7].find("CHOSEN AFTER A CANCEL"), std::string::npos) << rows[7];
}

}  // namespace
