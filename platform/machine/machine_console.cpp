// Choice of the screen and key back-ends: the terminal, key scripts, no
// screen, the web console beside any of them, and the screen dump at the end.
#include <cstdio>

#include "platform/bios/bios.h"
#include "platform/machine/clock.h"
#include "platform/host/screen/display_font.h"
#include "platform/host/keys/keys_script.h"
#include "platform/host/screen/printable.h"
#include "platform/host/screen/screen_dump.h"
#include "platform/host/keys/terminal_keys.h"
#include "platform/host/screen/terminal_screen.h"
#include "platform/host/screen/terminal_session.h"
#include "platform/host/web/web_console.h"
#include "platform/machine/machine_hosts.h"
#include "platform/bios/memory.h"

namespace {

constexpr int StdinFd = 0;
constexpr int StdoutFd = 1;

bool terminalInUse = false;
bool terminalScreen = false;
bool webInUse = false;

// The program's video mode sets: the screen comes up at the first.
void OnVideoModeSet() {
  if (terminalScreen) TerminalScreenModeSet();
}

// --web: live runs only; any address but loopback needs a token, and a
// token file makes even loopback ask for it.
bool OpenWeb(const MachineOptions& o, bool terminalScreen, std::string& error) {
  if (o.web.empty()) {
    if (o.webTokenFile.empty()) return true;
    error = "--web-token-file: needs --web";
    return false;
  }
  if (GetClockMode() != ClockMode::Live) {
    error = "--web: live runs only (an offline run takes its keys from --keys=FILE)";
    return false;
  }
  WebConsoleOptions web;
  if (!ParseWebAddress(o.web, web.address, error)) return false;
  if (!o.webTokenFile.empty()) {
    if (!ReadWebTokenFile(o.webTokenFile, web.token, error)) return false;
    web.tokenFromFile = true;
  } else if (!web.address.loopback && !MakeWebToken(web.token, error)) {
    return false;
  }
  web.holdLog = terminalScreen;
  if (!OpenWebConsole(web, error)) return false;
  webInUse = true;
  return true;
}

// --screen: auto draws on the terminal when standard output is one.
bool ChooseScreen(const std::string& mode, bool& onTerminal, std::string& error) {
  bool tty = TerminalIsTty(StdoutFd);
  onTerminal = mode == "terminal" || (mode == "auto" && tty && TerminalTakesSequences());
  if (mode == "terminal" && !tty) {
    error = "--screen=terminal: standard output is not a terminal";
    return false;
  }
  return true;
}

// --keys: auto reads the terminal when standard input is one, standard
// output too (a run whose output goes to a pipe, such as a test's, leaves the
// terminal's modes alone) and the clock is live (an offline run takes its
// keys from a script, so it stays the same run every time).
bool ChooseKeys(const std::string& mode, bool& onTerminal, bool& script, std::string& error) {
  bool tty = TerminalIsTty(StdinFd);
  script = mode != "auto" && mode != "none" && mode != "terminal";
  onTerminal = mode == "terminal" ||
               (mode == "auto" && tty && TerminalIsTty(StdoutFd) && GetClockMode() == ClockMode::Live);
  if (mode == "terminal" && !tty) {
    error = "--keys=terminal: standard input is not a terminal";
    return false;
  }
  return true;
}

}  // namespace

bool OpenConsoleBackEnds(const MachineOptions& o, const ProgramInfo& info, std::string& error) {
  SelectDisplayFont(o.font);
  if (!info.usesConsole) return true;
  bool screen = false, keys = false, script = false;
  if (!ChooseScreen(o.screen, screen, error) || !ChooseKeys(o.keys, keys, script, error)) return false;
  if (script && !LoadKeyScript(o.keys, error)) return false;
  if (!OpenWeb(o, screen, error)) return false;
  if (!screen && !keys) return true;
  terminalInUse = true;
  TerminalInstallSignalHandlers();
  if (keys && !OpenTerminalKeys(screen, error)) {
    CloseConsoleBackEnds();
    return false;
  }
  if (screen) OpenTerminalScreen();
  terminalScreen = screen;
  SetVideoModeHook(OnVideoModeSet);
  return true;
}

std::string WebBackEndReport() { return WebConsoleReport(); }

void CloseConsoleBackEnds() {
  if (webInUse) {
    webInUse = false;
    CloseWebConsole();
  }
  if (!terminalInUse) return;
  terminalInUse = false;
  SetVideoModeHook(nullptr);
  terminalScreen = false;
  CloseTerminalKeys();
  CloseTerminalScreen();
  TerminalRestore();
}

bool FinishConsoleBackEnds(const MachineOptions& o) {
  if (o.screenDump.empty()) return true;
  uint8_t video[VideoBytes];
  LastDrawnScreen(video);
  std::string error;
  if (WriteScreenDump(o.screenDump, video, error)) return true;
  std::fprintf(stderr, "%s\n", Printable(error).c_str());
  return false;
}
