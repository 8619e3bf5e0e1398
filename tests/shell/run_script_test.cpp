// run.sh and setup.sh as a user meets them: the files named on the command
// line are found where the user stands, though zul33 runs in its working
// folder; and without root or sudo, setup says what to install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/test_machine.h"

namespace {

// Drives the shell scripts and the installed program through command lines, as a user would, and
// checks exit statuses, messages and the files left behind. Each test works in a fresh temporary
// folder. Where a run has both a starting folder and a working folder, the two are kept apart, so
// that a file read from or written to the wrong one shows up. Screen dumps are split into rows, so
// text can be checked at its place on the screen.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Rows past the 25th are dropped, and a short dump gives fewer rows. Callers therefore assert the
// size before they index a row.
std::vector<std::string> ScreenRows(const std::vector<uint8_t>& dump) {
  std::vector<std::string> rows;
  std::istringstream s(std::string(dump.begin(), dump.end()));
  for (std::string line; std::getline(s, line) && rows.size() < 25;) rows.push_back(line);
  return rows;
}

TEST(RunScript, FilesOnTheCommandLineAreTakenFromTheFolderItStartedIn) {
  std::string top = MakeTempDir("runsh");
  // Only the user folder is created below; the home folder is left for the run itself to make and
  // fill.
  std::string user = top + "/user", home = top + "/home";
  ::mkdir(user.c_str(), 0755);
  ::mkdir((user + "/texts").c_str(), 0755);
  WriteWav8(user + "/in.wav", std::vector<uint8_t>(8000, 128));
  WriteFileBytes(user + "/keys.txt", Bytes("0.3 tap F6\n"));
  WriteFileBytes(user + "/texts/WORDS.TXT", Bytes("words from the user's folder\n"));
  WriteFileBytes(user + "/song.mid", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-2-tracks-type-1.mid"));
  std::string out;
  // The options mix the forms --name=value, --name value and a letter with the file attached, and
  // one file sits in a subfolder, so the path handling is tried on each spelling.
  int status = RunCommand("cd '" + user + "' && ZUL33_HOME='" + home + "' ZUL33_BUILD='" + ZUL_BINARY_DIR + "' '" +
                              ZUL_SOURCE_DIR + "/run.sh' --screen=none --in=in.wav --out out.wav --out-dac=dac.wav" +
                              " --keys keys.txt --screen-dump=screen.txt -ttexts/WORDS.TXT -msong.mid 2>&1",
                          &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(WavData(user + "/out.wav").size(), 8000u * 4) << "16-bit stereo, one frame per input frame";
  EXPECT_EQ(WavData(user + "/dac.wav").size(), 8000u);
  std::vector<std::string> rows = ScreenRows(ReadFileBytes(user + "/screen.txt"));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_NE(rows[6].find("WORDS.TXT"), std::string::npos) << rows[6];
  EXPECT_NE(rows[7].find("words from the user's folder"), std::string::npos) << rows[7];
  EXPECT_NE(rows[24].find("song.mid"), std::string::npos) << rows[24];
  // The working folder got the shipped files, and the state saved at exit:
  // the preset F6 chose.
  EXPECT_EQ(ReadFileBytes(home + "/FM.DAT").size(), 1408u);
  std::vector<uint8_t> cfg = ReadFileBytes(home + "/zul33.cfg");
  ASSERT_EQ(cfg.size(), 12204u);
  EXPECT_EQ(cfg[1], 6);
  EXPECT_TRUE(ReadFileBytes(home + "/out.wav").empty()) << "nothing written where zul33 runs";
}

TEST(SetupScript, WithoutRootOrSudoItNamesThePackagesAndStops) {
  // A PATH with only what the script needs: a user that is not root, no
  // sudo, and no package installed.
  std::string dir = MakeTempDir("setup");
  std::string bin = dir + "/bin";
  ::mkdir(bin.c_str(), 0755);
  WriteFileBytes(bin + "/id", Bytes("#!/bin/sh\necho 1000\n"));
  // Failing on every query makes each package look absent, whatever the host has installed.
  WriteFileBytes(bin + "/dpkg-query", Bytes("#!/bin/sh\nexit 1\n"));
  ::chmod((bin + "/id").c_str(), 0755);
  ::chmod((bin + "/dpkg-query").c_str(), 0755);
  // The real grep is looked up with the normal PATH, before the next command narrows it to this
  // folder.
  ASSERT_EQ(RunCommand("ln -s \"$(command -v grep)\" '" + bin + "/grep'"), 0);
  std::string out;
  // Bash is named by its full path because the narrowed PATH does not hold it; sudo cannot be
  // found there either.
  int status = RunCommand("PATH='" + bin + "' /bin/bash '" + ZUL_SOURCE_DIR + "/scripts/setup.sh' run 2>&1", &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("not root and has no sudo"), std::string::npos) << out;
  EXPECT_NE(out.find("apt-get install build-essential cmake"), std::string::npos) << out;
  EXPECT_EQ(out.find("libgtest-dev"), std::string::npos) << "running needs no test tools:\n" << out;
}

TEST(OwnFiles, AMissingOneIsNamedOnStandardErrorWithTheReason) {
  std::string dir = MakeTempDir("ownfiles");
  WriteFileBytes(dir + "/zul33.cfg", UnityConfig());
  ::chmod((dir + "/zul33.cfg").c_str(), 0444);
  std::string err;
  // The order of the redirections matters: standard error goes to the captured pipe first, then
  // standard output is discarded. Swapped, both would be discarded and err would stay empty.
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --screen=none 2>&1 >/dev/null", &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("zul33: FM.DAT: not in the working folder " + dir), std::string::npos) << err;
  EXPECT_NE(err.find("zul33.cfg: cannot be opened for reading and writing: "), std::string::npos) << err;
}

TEST(Installed, Zul33SetsUpItsWorkingFolderAndTakesFilesFromWhereTheUserStands) {
  std::string top = MakeTempDir("installed");
  // HOME is pointed at this folder for both runs, so the real home is left alone and the second
  // run finds what the first one set up.
  std::string prefix = top + "/prefix", home = top + "/home", user = top + "/user";
  // Installing under a temporary prefix needs no root rights, and the message checked below must
  // name that prefix as the source of the configuration.
  ASSERT_EQ(RunCommand("cmake --install '" + std::string(ZUL_BINARY_DIR) + "' --prefix '" + prefix + "' >/dev/null"), 0);
  ::mkdir(user.c_str(), 0755);
  WriteWav8(user + "/in.wav", std::vector<uint8_t>(8000, 128));
  WriteFileBytes(user + "/f6.keys", Bytes("0.3 tap F6\n"));
  WriteFileBytes(user + "/words.txt", Bytes("words\n"));
  std::string out;
  int status = RunCommand("cd '" + user + "' && HOME='" + home + "' '" + prefix +
                              "/bin/zul33' --in=in.wav --out=out.wav --keys=f6.keys --screen=none"
                              " --screen-dump=screen.txt -twords.txt 2>&1",
                          &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(home + "/.zul33/zul33.cfg set up from " + prefix + "/share/zul33/zul33.cfg"), std::string::npos) << out;
  EXPECT_EQ(WavData(user + "/out.wav").size(), 8000u * 4);
  std::vector<std::string> rows = ScreenRows(ReadFileBytes(user + "/screen.txt"));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_NE(rows[7].find("words"), std::string::npos) << rows[7];
  // Byte 1 holds the preset chosen with F6, so the value 6 shows that the state was saved on exit
  // and is not just the installed copy.
  EXPECT_EQ(ReadFileBytes(home + "/.zul33/zul33.cfg")[1], 6) << "the state saved in ~/.zul33";
  // A second run sets nothing up again.
  status = RunCommand("cd '" + user + "' && HOME='" + home + "' '" + prefix + "/bin/zul33' --in=in.wav --out=out.wav --screen=none 2>&1", &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("set up from"), std::string::npos) << out;
}

}  // namespace
