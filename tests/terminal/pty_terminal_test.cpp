// zul33 on a pseudo-terminal that this test plays: it answers the start-up
// queries as a terminal with or without the kitty keyboard protocol, sends
// key events in that terminal's form and reads everything the program
// writes, to check the order of the mode switches and what the keys did.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/test_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

class FakeTerminal {
 public:
  FakeTerminal(const std::string& dir, bool kitty) : kitty_(kitty) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      std::string dump = "--screen-dump=" + dir + "/screen.txt";
      ::execl(ZUL33_BIN, ZUL33_BIN, "--audio=null", dump.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
  }
  ~FakeTerminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Started() const { return pid_ > 0; }

  // Reads what the program wrote for a while, answering its queries.
  void Pump(int millis) {
    auto until = Clock::now() + std::chrono::milliseconds(millis);
    while (Clock::now() < until) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 10) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      output_.append(buffer, size_t(n));
      Answer();
    }
  }
  bool PumpUntil(const std::string& text, int millis) {
    auto until = Clock::now() + std::chrono::milliseconds(millis);
    while (output_.find(text) == std::string::npos && Clock::now() < until) Pump(20);
    return output_.find(text) != std::string::npos;
  }
  void Send(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) ADD_FAILURE() << "write";
  }
  // A key held for a while, then released: kitty reports both, a legacy
  // terminal only the press.
  void Tap(const std::string& press, const std::string& release) {
    Send(press);
    Pump(250);
    if (kitty_) Send(release);
    Pump(250);
  }
  int Wait(int millis) {
    auto until = Clock::now() + std::chrono::milliseconds(millis);
    int status = 0;
    while (Clock::now() < until) {
      Pump(20);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        Pump(50);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  const std::string& Output() const { return output_; }

 private:
  void Answer() {
    if (!answered_ && output_.find("\x1b[?u\x1b[c") != std::string::npos) {
      answered_ = true;
      Send(kitty_ ? "\x1b[?0u\x1b[?62;22c" : "\x1b[?62;22c");
    }
  }

  bool kitty_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool answered_ = false;
  bool exited_ = false;
  std::string output_;
};

size_t At(const std::string& text, const std::string& what) { return text.find(what); }

std::vector<std::string> DumpLines(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<std::string> lines(1);
  for (uint8_t b : bytes) {
    if (b == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += char(b);
    }
  }
  return lines;
}

TEST(PtyTerminal, KittyAndLegacyTerminalsBothDriveTheConsole) {
  if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  for (bool kitty : {true, false}) {
    SCOPED_TRACE(kitty ? "kitty terminal" : "legacy terminal");
    std::string dir = MakeTempDir("pty");
    WriteFileBytes(dir + "/FM.DAT", std::vector<uint8_t>(1408, 0));
    WriteFileBytes(dir + "/zul33.cfg", std::vector<uint8_t>(12204, 0));
    FakeTerminal term(dir, kitty);
    ASSERT_TRUE(term.Started());
    ASSERT_TRUE(term.PumpUntil("Tonvarka v3.3 for SB16", 20000)) << term.Output();
    ASSERT_TRUE(term.PumpUntil("\x1b[?1049h", 20000)) << term.Output();
    term.Pump(200);
    if (kitty) {
      term.Tap("\x1b[Q", "\x1b[1;1:3Q");                                         // F2
      term.Tap("\x1b[102u", "\x1b[102;1:3u");                                     // F
      term.Tap("\x1b[57442;5u\x1b[1;5A", "\x1b[1;5:3A\x1b[57442;1:3u");           // Ctrl+Up: value step up
      term.Send("\x1b[B");  // Down held for a second: the terminal sends no repeats here
      term.Pump(1000);
      term.Send("\x1b[1;1:3B");
      term.Pump(200);
      // Ctrl+Alt+Del ends it here (Esc in the legacy run, Ctrl+Alt+Del legacy in tmux).
      term.Send("\x1b[57442;5u\x1b[57443;7u");
      term.Tap("\x1b[3;7~", "\x1b[3;7:3~");
      term.Send("\x1b[57443;5:3u\x1b[57442;1:3u");
    } else {
      term.Tap("\x1bOQ", "");
      term.Tap("f", "");
      term.Tap("\x1b[1;5A", "");
      term.Tap("\x1b[B", "");
      term.Tap("\x1b", "");
    }
    ASSERT_EQ(term.Wait(20000), 0) << term.Output();

    const std::string& out = term.Output();
    size_t enter = At(out, "\x1b[?1049h"), leave = At(out, "\x1b[?1049l");
    size_t push = At(out, "\x1b[>11u"), pop = At(out, "\x1b[<u");
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(At(out, "Load CFG File"), enter) << "start-up lines before the alternate screen";
    EXPECT_GT(At(out, "Thanks... Byete..."), leave) << "farewell after it";
    EXPECT_LT(out.find("\x1b[?25l", enter), leave) << "cursor hidden on the alternate screen";
    EXPECT_LT(out.find("\x1b[?25h", enter), leave);
    if (kitty) {
      // The flags go on the alternate screen's own stack and come off it before it is left.
      EXPECT_GT(push, enter);
      EXPECT_LT(pop, leave);
      EXPECT_GT(pop, push);
    } else {
      EXPECT_EQ(push, std::string::npos);
      EXPECT_EQ(pop, std::string::npos);
    }

    // The last screen: presets values panel, preset 2 selected, and the
    // compressor (row 1 of the panel, off in a zero configuration) on.
    auto lines = DumpLines(dir + "/screen.txt");
    ASSERT_GE(lines.size(), 51u);
    EXPECT_NE(lines[6].find("Presets Values"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[26 + 1].substr(2 * 25, 4), "0A0A") << "02 lit on the preset row";
    EXPECT_NE(lines[8].find("Compressor     On"), std::string::npos) << lines[8];
    // The selected parameter's value is lit (columns 31 to 37 of the left
    // column): a held key moved it once per pass of the key commands, a tap once.
    int selected = 0;
    for (int row = 8; row <= 21; ++row)
      if (lines[size_t(26 + row)].substr(2 * 31, 14).find("0A") != std::string::npos) selected = row - 7;
    if (kitty) {
      EXPECT_GE(selected, 6) << "Down held a second repeats about nine times";
    } else {
      EXPECT_EQ(selected, 2);
    }
  }
}

}  // namespace
