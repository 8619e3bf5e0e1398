// Text to the terminal: names and bytes from outside input are shown with
// their control bytes escaped, in the start-up report, in key-script errors
// and in the tools' messages; the text itself is otherwise unchanged.
#include "hostile/hostile_fixture.h"
#include "platform/host/screen/printable.h"

namespace {

TEST(TerminalText, ControlBytesAreShownEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text\n\ttabbed", "plain text\n\ttabbed"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {std::string("nul\0cr\r", 7), "nul\\x00cr\\x0D"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x95\x94", "caf\xc3\xa9 \xe2\x95\x94"},  // UTF-8 passes
      {"c1 \xc2\x9b" "31m", "c1 \\xC2\\x9B31m"},                 // CSI as a UTF-8 C1 control
      {"raw \x9b" "31m \xff", "raw \\x9B31m \\xFF"},             // bytes that are no UTF-8
      {"cut \xe2\x95", "cut \\xE2\\x95"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

TEST(TerminalText, NamesFromOutsideReachTheTerminalEscaped) {
  std::string dir = HostileFolder("text");
  WriteFileBytes(dir + "/keys.txt", {'0', ' ', 't', 'a', 'p', ' ', 0x1b, '[', '2', 'J', '\n'});
  WriteFileBytes(dir + "/bank.txt", {0x1b, ']', '0', ';', 'x', 0x07, '\n'});
  const struct {
    const char* what;
    std::string command;
    const char* shown;
  } cases[] = {
      {"a text name in the start-up report",
       "'" + std::string(ZUL33_BIN) + "' --screen=none --in=in.wav -t\"$(printf '\\033]0;title\\007')\"",
       "Loading TXT File  : \\x1B]0;title\\x07"},
      {"a key script's bytes", "'" + std::string(ZUL33_BIN) + "' --screen=none --in=in.wav --keys=keys.txt",
       "unknown key \"\\x1B[2J\""},
      {"a bank source's bytes", "'" + std::string(ZUL_BINARY_DIR) + "/fmbank' bank.txt out.dat", "\\x1B]0;x\\x07"},
  };
  for (const auto& c : cases) {
    std::string output;
    RunCommand("cd '" + dir + "' && " + c.command + " 2>&1", &output);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << c.what;
    EXPECT_EQ(output.find('\x07'), std::string::npos) << c.what;
    EXPECT_NE(output.find(c.shown), std::string::npos) << c.what << ": " << output;
  }
}

}  // namespace
