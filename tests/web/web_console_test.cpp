// The web console end to end: the browser test (Debian's chromium through
// playwright-core) and the protocol test (raw sockets) in node, each
// against a live zul33 on null audio; and the options that refuse to start it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/test_machine.h"

namespace {

constexpr int NodeSkipped = 77;  // the script could not start what it needs, and says what

class WebConsoleRun : public testing::Test {
 protected:
  // Runs a test script of tests/web with node; its output is the report.
  void RunScript(const std::string& script, bool needsBrowser) {
    // GTEST_SKIP returns from this function only, not from the test that called it, so RunScript
    // should stay the last statement of a test.
    if (RunCommand("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed (scripts/setup.sh installs it)";
    std::string folder = std::string(ZUL_SOURCE_DIR) + "/tests/web";
    if (needsBrowser && ::access((folder + "/node_modules/playwright-core/package.json").c_str(), F_OK) != 0)
      GTEST_SKIP() << "playwright-core is not installed in tests/web (scripts/setup.sh installs it)";
    std::string run = MakeRunFolder("web-template"), work = MakeTempDir("web-runs");
    // The script gets its paths through the environment, and stderr joins stdout so that the
    // report holds both. If it hangs, timeout stops it after 280 seconds and returns 124, which
    // counts as a failure.
    std::string command = "cd '" + folder + "' && ZUL33_BIN='" + ZUL33_BIN + "' ZUL_RUN_TEMPLATE='" + run +
                          "' ZUL_WORK_DIR='" + work + "' timeout 280 node " + script + " 2>&1";
    std::string out;
    int status = RunCommand(command, &out);
    // This must come before the check for 0, or a script that could not start would count as
    // failed instead of skipped.
    if (status == NodeSkipped) GTEST_SKIP() << out;
    EXPECT_EQ(status, 0) << out;
    std::printf("%s", out.c_str());
  }
};

TEST_F(WebConsoleRun, BrowserShowsTheScreenAndTakesKeys) { RunScript("browser_test.mjs", true); }

TEST_F(WebConsoleRun, ServerRefusesOrClosesBadClients) { RunScript("protocol_test.mjs", false); }

// Every case must end with status 1 and its own message. A program that accepted the settings and
// kept running would be stopped by timeout after 20 seconds with status 124, and so fail the
// check.
TEST(WebConsoleOptions, BadSettingsStopTheRunBeforeItStarts) {
  std::string dir = MakeRunFolder("web-options");
  // Three letters, fewer than the 16 that the message for this file asks for.
  WriteFileBytes(dir + "/short.token", {'a', 'b', 'c', '\n'});
  WriteFileBytes(dir + "/in.wav", {});
  // 128 is the middle level of unsigned 8-bit sound, so this is 800 samples of silence. It gives
  // the last case an input file that exists, which leaves --web as the reason to refuse.
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(800, 128));
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"--web=nowhere:8033", "--web: expects ADDR:PORT"},
      {"--web=127.0.0.1:0", "--web: the port must be a number from 1 to 65535"},
      {"--web=127.0.0.1:99999", "--web: the port must be a number from 1 to 65535"},
      {"--web= ", "--web: expects ADDR:PORT"},
      {"--web-token-file=short.token", "--web-token-file: needs --web"},
      {"--web --web-token-file=short.token", "the first line must be 16 to 128 letters"},
      {"--web --web-token-file=missing.token", "--web-token-file: cannot read missing.token"},
      {"--web --in=in.wav --out=out.wav", "--web: live runs only"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The arguments stand outside the quotes so that the shell splits them: "--web --in=in.wav"
    // arrives as two options, and "--web= " as one with an empty value.
    int status = RunCommand("cd '" + dir + "' && timeout 20 '" + ZUL33_BIN + "' --audio=null --screen=none --keys=none " +
                                c.args + " 2>&1",
                            &out);
    EXPECT_EQ(status, 1) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
  }
}

TEST(WebConsoleOptions, AnAddressInUseStopsTheRunWithAMessage) {
  // The test takes a port itself and keeps listening on it until the program has ended, so the
  // address is certain to be in use.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, which lets the system choose a free one, so the test does not depend
  // on a fixed number.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // This fills in the port the system chose, in network byte order, hence the ntohs below.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string port = std::to_string(ntohs(address.sin_port)), out;
  std::string dir = MakeRunFolder("web-in-use");
  int status = RunCommand("cd '" + dir + "' && timeout 20 '" + ZUL33_BIN +
                              "' --audio=null --screen=none --keys=none --web=127.0.0.1:" + port + " 2>&1",
                          &out);
  ::close(holder);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("--web: cannot listen on 127.0.0.1:" + port), std::string::npos) << out;
}

}  // namespace
