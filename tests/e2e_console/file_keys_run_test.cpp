// The whole program offline: Alt+L opens the file selector, Esc in the
// dialog cancels it without ending the program, the screen comes back, and
// the keys work again afterwards.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

std::vector<std::string> DumpLines(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<std::string> lines;
  std::istringstream s(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

TEST(FileKeysRun, CancelledDialogLoadsNothingAndTheProgramGoesOn) {
  std::string dir = MakeRunFolder("file-keys-run");
  std::vector<uint8_t> cfg = UnityConfig();
  cfg[0] = 1;  // help view
  WriteFileBytes(dir + "/zul33.cfg", cfg);
  WriteWav8(dir + "/guitar.wav", std::vector<uint8_t>(16000, 128), 8000);
  const std::string script =
      "0.20 down Alt\n0.30 down L\n0.45 up L\n0.50 up Alt\n"  // L held over two ticks meets a pass
      "0.70 down Esc\n0.74 up Esc\n"
      "1.00 down Space\n1.04 up Space\n";
  WriteFileBytes(dir + "/script.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string output;
  int status = RunCommand("cd '" + dir + "' && " + ZUL33_BIN +
                              " --in=guitar.wav --out-dac=dac.wav --keys=script.txt --screen=none"
                              " --screen-dump=screen.txt 2>&1",
                          &output);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(WavData(dir + "/dac.wav").size(), 16000u) << "the run went on to the end of its input";
  std::vector<uint8_t> saved = ReadFileBytes(dir + "/zul33.cfg");
  ASSERT_EQ(saved.size(), 12204u);
  EXPECT_EQ(saved[4], 1) << "Space after the dialog acted";
  saved[4] = 0;
  EXPECT_EQ(saved, cfg) << "nothing else changed";

  std::vector<std::string> lines = DumpLines(dir + "/screen.txt");
  ASSERT_GE(lines.size(), 51u);
  EXPECT_NE(lines[6].find("Help"), std::string::npos) << "the screen was redrawn for the view";
  EXPECT_NE(lines[7].find("H            Help"), std::string::npos) << lines[7];
  EXPECT_NE(lines[24].find("No MIDI file"), std::string::npos);
}

}  // namespace
