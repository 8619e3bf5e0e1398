// The console on a real terminal: zul33 runs in an 80 x 25 tmux pane; the
// test reads the pane and types into it, and checks that whatever ends
// the program, the pane is back at the shell as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_machine.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

// The foreground colour (SGR number: 30..37, 90..97, 39 for the default) of
// the first character of `text` in a line captured with its escapes.
int ColourOf(const std::string& line, const std::string& text) {
  int fg = 39;
  std::string plain;
  std::vector<int> colours;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::istringstream params(line.substr(i + 2, end - i - 2));
        for (std::string p; std::getline(params, p, ';');) {
          int n = p.empty() ? 0 : std::stoi(p);
          if (n == 0 || n == 39) fg = 39;
          if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) fg = n;
        }
      }
      i = end + 1;
      continue;
    }
    plain += line[i];
    colours.push_back(fg);
    ++i;
  }
  size_t at = plain.find(text);
  return at == std::string::npos ? -1 : colours[at];
}

class TmuxPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals on this machine";
    static int counter = 0;
    dir_ = MakeTempDir("tmux");
    WriteFileBytes(dir_ + "/FM.DAT", std::vector<uint8_t>(1408, 0));
    WriteFileBytes(dir_ + "/zul33.cfg", std::vector<uint8_t>(12204, 0));
    std::ofstream(dir_ + "/tmux.conf") << "set -g status off\n";
    socket_ = dir_ + "/tmux-" + std::to_string(counter++) + ".sock";  // a server of its own, cleaned with the folder
    ASSERT_EQ(Tmux("-f '" + dir_ + "/tmux.conf' new-session -d -x 80 -y 25 -s t \"env PS1='PROMPT$ ' sh\""), 0);
    started_ = true;
    ASSERT_TRUE(WaitFor([&] { return Screen().find("PROMPT$") != std::string::npos; }));
  }

  void TearDown() override {
    if (started_) Tmux("kill-server");
  }

  int Tmux(const std::string& args, std::string* out = nullptr) {
    return RunCommand("tmux -S '" + socket_ + "' " + args + " 2>&1", out);
  }
  std::string Screen(bool escapes = false, bool history = false) {
    std::string out;
    Tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + (history ? "-S -200 " : "") + "-t t", &out);
    return out;
  }
  std::string Row(int row, bool escapes = false) {
    auto lines = Lines(Screen(escapes));
    return row < int(lines.size()) ? lines[size_t(row)] : "";
  }
  std::string Flag(const std::string& name) {
    std::string out;
    Tmux("display -p -t t '#{" + name + "}'", &out);
    return Trim(Lines(out).empty() ? "" : Lines(out)[0]);
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }
  bool WaitFor(const std::function<bool()>& ok, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
  }

  // Types a command line into the pane's shell.
  void TypeLine(const std::string& line) {
    Tmux("send-keys -t t -l '" + line + "'");
    Keys("Enter");
  }
  // Starts zul33 in a cleared pane (its pid in pid.txt, the terminal modes
  // before and after in stty-*.txt, its status in status.txt) and waits for
  // its frame.
  void StartProgram(bool clearFirst = true, const std::string& args = "") {
    TypeLine(std::string(clearFirst ? "clear; " : "") + "cd " + dir_ +
             " && rm -f status.txt stty-after.txt && stty -g > stty-before.txt && sh -c \"echo \\$\\$ > pid.txt; exec " +
             std::string(ZUL33_BIN) + (args.empty() ? "" : " " + args) + "\"; s=$?; echo EXIT=$s; echo $s > status.txt");
    ASSERT_TRUE(WaitFor([&] { return Row(0).rfind("╔", 0) == 0; })) << Screen();
    ASSERT_NE(Row(0).find("Tonvarka v3.3 for SB16"), std::string::npos) << Screen();
    EXPECT_EQ(Flag("alternate_on"), "1");
    EXPECT_EQ(Flag("cursor_flag"), "0");
  }
  // Waits for the program to end and returns the status the shell saw
  // (none when the shell gave up the command line: after SIGINT).
  std::string ExitStatus(double seconds = 20) {
    WaitFor([&] { return !ReadText(dir_ + "/status.txt").empty(); }, seconds);
    lastMainScreen_ = Screen(false, true);
    auto lines = Lines(ReadText(dir_ + "/status.txt"));
    return lines.empty() ? "" : Trim(lines[0]);
  }
  // The pane is the shell's again, with the modes it had before.
  void ExpectTerminalGivenBack() {
    EXPECT_TRUE(WaitFor([&] { return LastLine() == "PROMPT$"; })) << Screen();
    EXPECT_EQ(Flag("alternate_on"), "0");
    EXPECT_EQ(Flag("cursor_flag"), "1");
    TypeLine("stty -g > stty-after.txt");
    EXPECT_TRUE(WaitFor([&] { return !ReadText(dir_ + "/stty-after.txt").empty(); }));
    EXPECT_EQ(ReadText(dir_ + "/stty-after.txt"), ReadText(dir_ + "/stty-before.txt"));
  }
  std::string LastLine() {
    auto lines = Lines(Screen());
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    return lines.empty() ? "" : Trim(lines.back());
  }
  pid_t ProgramPid() { return pid_t(std::atoi(ReadText(dir_ + "/pid.txt").c_str())); }

  std::string dir_, socket_, lastMainScreen_;
  bool started_ = false;
};

TEST_F(TmuxPane, KeysReachTheConsoleAndEscGivesTheShellBack) {
  StartProgram(false);
  EXPECT_EQ(Row(24).rfind("╚", 0), 0u);
  EXPECT_EQ(Flag("alternate_on"), "1");

  Keys("F2");
  EXPECT_TRUE(WaitFor([&] { return ColourOf(Row(1, true), "02") == 92; })) << Row(1, true);
  EXPECT_EQ(ColourOf(Row(1, true), "01"), 90) << "only the chosen preset is lit";

  Keys("f");
  EXPECT_TRUE(WaitFor([&] { return Row(6).find("Presets Values") != std::string::npos; })) << Screen();

  Keys("Escape");
  EXPECT_EQ(ExitStatus(), "0") << lastMainScreen_;
  ExpectTerminalGivenBack();
  // Banner and farewell are on the main screen, then the prompt with
  // nothing typed after it.
  auto lines = Lines(lastMainScreen_);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Trim(lines[lines.size() - 1]), "PROMPT$");
  EXPECT_EQ(Trim(lines[lines.size() - 2]).rfind("EXIT=0", 0), 0u);
  EXPECT_NE(lastMainScreen_.find("Thanks... Byete..."), std::string::npos);
  EXPECT_NE(lastMainScreen_.find("Load CFG File     : zul33.cfg"), std::string::npos);
  EXPECT_EQ(lastMainScreen_.find("╔"), std::string::npos) << "the console stays off the main screen";
}

TEST_F(TmuxPane, ARefusalBeforeTheScreenLeavesOnlyItsMessage) {
  // The terminal's answer to the start-up query must not be left for the shell.
  std::remove((dir_ + "/FM.DAT").c_str());
  TypeLine("clear; cd " + dir_ + " && stty -g > stty-before.txt && " + std::string(ZUL33_BIN) +
           "; echo EXIT=$?");
  ASSERT_TRUE(WaitFor([&] { return Screen().find("EXIT=") != std::string::npos; })) << Screen();
  ExpectTerminalGivenBack();
  std::string screen = Screen();
  EXPECT_NE(screen.find("File FM.DAT not found"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("╔"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("[?"), std::string::npos) << "a query reply reached the shell:\n" << screen;
  EXPECT_EQ(screen.find("^["), std::string::npos) << screen;
  auto lines = Lines(screen);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Trim(lines[lines.size() - 3]), "EXIT=1");
  EXPECT_EQ(Trim(lines[lines.size() - 2]), "PROMPT$ stty -g > stty-after.txt");
}

TEST_F(TmuxPane, CtrlAltDelEndsTheProgramInOrder) {
  StartProgram();
  Keys("C-M-DC");
  EXPECT_EQ(ExitStatus(), "0") << lastMainScreen_;
  ExpectTerminalGivenBack();
}

TEST_F(TmuxPane, ASmallPaneShowsAMessageAndRecoversWhenItGrows) {
  StartProgram();
  Tmux("resize-window -t t -x 40 -y 20");
  EXPECT_TRUE(WaitFor([&] { return Row(0).rfind("The console needs a terminal of at", 0) == 0; })) << Screen();
  // The notice wraps at word boundaries to fit the 40 columns, and says all.
  std::string notice;
  for (int row = 0; row < 5; ++row) {
    std::string line = Trim(Row(row));
    EXPECT_LE(line.size(), 40u) << line;
    notice += (row ? " " : "") + line;
  }
  EXPECT_NE(notice.find("at least 80 x 25; this one is 40 x 20. Keys wait until it is larger; Esc quits."),
            std::string::npos)
      << Screen();
  // A key typed meanwhile waits and acts once the console shows.
  Keys("h");
  Tmux("resize-window -t t -x 80 -y 25");
  EXPECT_TRUE(WaitFor([&] { return Row(0).rfind("╔", 0) == 0 && Row(24).rfind("╚", 0) == 0; })) << Screen();
  EXPECT_TRUE(WaitFor([&] { return Row(6).find("Help") != std::string::npos; })) << Screen();
  Keys("Escape");
  EXPECT_EQ(ExitStatus(), "0") << lastMainScreen_;
  ExpectTerminalGivenBack();
}

TEST_F(TmuxPane, EscQuitsWhileTheNoticeShowsAndTheKeysBeforeItDoNotAct) {
  StartProgram();
  Tmux("resize-window -t t -x 60 -y 20");
  ASSERT_TRUE(WaitFor([&] { return Row(0).rfind("The console needs", 0) == 0; })) << Screen();
  Keys("h");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Keys("Escape");
  EXPECT_EQ(ExitStatus(), "0") << lastMainScreen_;
  std::vector<uint8_t> cfg = ReadFileBytes(dir_ + "/zul33.cfg");
  ASSERT_EQ(cfg.size(), 12204u);
  EXPECT_EQ(cfg[0], 0) << "H acted unseen: the view saved is the help panel";
  Tmux("resize-window -t t -x 80 -y 25");
  ExpectTerminalGivenBack();
}

TEST_F(TmuxPane, ATallPaneShowsTheAudioStatusBelowTheConsole) {
  Tmux("resize-window -t t -x 90 -y 27");
  StartProgram(true, "--audio=null");
  EXPECT_TRUE(WaitFor([&] { return Row(25).find("Esc quits") != std::string::npos; })) << Screen();
  std::string status = Row(25);
  EXPECT_EQ(status.rfind("Audio null: silent (--audio=null)", 0), 0u) << status;
  EXPECT_NE(status.find("xruns 0"), std::string::npos) << status;
  EXPECT_NE(status.find("late 0"), std::string::npos) << status;
  EXPECT_EQ(Row(24).rfind("╚", 0), 0u) << "the console itself stays 80 x 25";
  EXPECT_EQ(Trim(Row(26)), "");
  Keys("Escape");
  EXPECT_EQ(ExitStatus(), "0") << lastMainScreen_;
  ExpectTerminalGivenBack();
}

// The text viewer's cells through the three display fonts: a code page 866
// greeting and a code page 865 word, with the cells passed on unchanged.
TEST_F(TmuxPane, TheFontChoosesTheGlyphsOfTheCells) {
  std::vector<uint8_t> cfg = UnityConfig();
  for (int c = 0; c < 256; ++c) cfg[11180 + c] = uint8_t(c);  // code page table 1: every code itself
  WriteFileBytes(dir_ + "/zul33.cfg", cfg);
  std::string text = "\x8F\xE0\xA8\xA2\xA5\xE2\nbl\x86" "b\x91rsyltet\x9B" "y\n";
  WriteFileBytes(dir_ + "/WORDS.TXT", std::vector<uint8_t>(text.begin(), text.end()));
  const struct {
    const char* font;
    const char* cyrillic;
    const char* nordic;
  } cases[] = {
      {"437", "Åα¿óÑΓ", "blåbærsyltet¢y"},
      {"865", "Åα¿óÑΓ", "blåbærsyltetøy"},
      {"866", "Привет", "blЖbСrsyltetЫy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("font ") + c.font);
    StartProgram(true, std::string("--font=") + c.font + " -tWORDS.TXT");
    EXPECT_TRUE(WaitFor([&] { return Row(7).find(c.cyrillic) != std::string::npos; })) << Screen();
    EXPECT_NE(Row(8).find(c.nordic), std::string::npos) << Screen();
    Keys("Escape");
    EXPECT_EQ(ExitStatus(), "0") << lastMainScreen_;
    ExpectTerminalGivenBack();
  }
}

TEST_F(TmuxPane, AStoppedProgramGivesTheTerminalBackUntilItContinues) {
  StartProgram();
  ::kill(ProgramPid(), SIGTSTP);
  ExpectTerminalGivenBack();
  TypeLine("fg");
  EXPECT_TRUE(WaitFor([&] { return Flag("alternate_on") == "1" && Row(0).rfind("╔", 0) == 0; })) << Screen();
  EXPECT_EQ(Flag("cursor_flag"), "0");
  Keys("f");
  EXPECT_TRUE(WaitFor([&] { return Row(6).find("Presets Values") != std::string::npos; })) << Screen();
  Keys("Escape");
  ExpectTerminalGivenBack();
}

// A first SIGTERM, SIGHUP or SIGINT ends the run as Esc does; a second one
// ends it at once. Either way, and after a crash, the terminal comes back.
TEST_F(TmuxPane, SignalsGiveTheTerminalBack) {
  const struct {
    int signal;
    int times;
    // nullptr: not 0 if there is one; an interactive shell drops the rest of
    // the command line after SIGINT, and the sanitizers end a crash their way.
    const char* status;
  } cases[] = {{SIGTERM, 1, "0"},  {SIGHUP, 1, "0"},   {SIGINT, 1, "0"},
               {SIGTERM, 2, "143"}, {SIGHUP, 2, "129"}, {SIGSEGV, 1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " x" + std::to_string(c.times));
    StartProgram();
    ASSERT_GT(ProgramPid(), 0);
    if (c.times == 2) {
      // In the file selector the first Esc only closes it, so the program
      // is still there for the second signal.
      Keys("M-l");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (int i = 0; i < c.times; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(ProgramPid(), c.signal);
    }
    ASSERT_TRUE(WaitFor([&] { return LastLine() == "PROMPT$"; })) << Screen();
    std::string status = ExitStatus(c.status ? 20 : 1);
    if (c.status) {
      EXPECT_EQ(status, c.status) << lastMainScreen_;
    } else {
      EXPECT_NE(status, "0");
    }
    ExpectTerminalGivenBack();
  }
}

}  // namespace
