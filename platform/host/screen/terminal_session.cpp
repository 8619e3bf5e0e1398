// Terminal modes and their restoration, and the signals that end a run.
// The restoring paths used by the signal handlers call only
// async-signal-safe functions (write, tcsetattr, tcflush, sigaction,
// sigprocmask, raise, rename, unlink) and read only lock-free atomics.
#include "platform/host/screen/terminal_session.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/files/host_files.h"

namespace {

constexpr int InFd = 0;
constexpr int OutFd = 1;
constexpr const char* EnterScreen = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
constexpr const char* LeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char* KittyPush = "\x1b[>11u";  // disambiguate, event types, all keys as escapes
constexpr const char* KittyPop = "\x1b[<u";
constexpr const char* CancelSequence = "\x18";  // ends an escape sequence a signal cut short

constexpr int handledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP,
                                  SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int SignalCount = int(sizeof handledSignals / sizeof handledSignals[0]);

std::mutex outputLock;
termios savedModes;
termios rawModes;
std::atomic<bool> rawActive{false};
std::atomic<bool> onScreen{false};
std::atomic<bool> kittyActive{false};
std::atomic<bool> kittyWanted{false};
std::atomic<bool> outputGone{false};
std::atomic<unsigned> generation{0};
struct sigaction previousActions[SignalCount];
bool handlerInstalled[SignalCount] = {};
bool exitHookAdded = false;
// The orderly end a first SIGTERM, SIGHUP or SIGINT asks for (nullptr: none,
// the signal ends the process at once), and how many of them came.
std::atomic<void (*)()> endRequest{nullptr};
std::atomic<int> endSignals{0};

bool AsksForOrderlyEnd(int sig) { return sig == SIGTERM || sig == SIGHUP || sig == SIGINT; }
bool IsCrash(int sig) { return sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

void WriteRaw(const char* bytes, size_t length) {
  while (length > 0 && !outputGone.load()) {
    ssize_t n = ::write(OutFd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= size_t(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      outputGone = true;  // hung up or closed: nothing more can be shown
    }
  }
}

void WriteRaw(const char* text) { WriteRaw(text, std::strlen(text)); }

// Undoes the screen modes and the input modes; safe inside a signal handler.
void UndoForSignal() {
  if (onScreen.load()) {
    WriteRaw(CancelSequence);
    if (kittyActive.load()) WriteRaw(KittyPop);
    WriteRaw(LeaveScreen);
  }
  if (rawActive.load()) {
    ::tcsetattr(InFd, TCSANOW, &savedModes);
    ::tcflush(InFd, TCIFLUSH);
  }
}

// After a stop and continue: the modes this process had set, again.
void RedoAfterContinue(bool screen, bool kitty, bool raw) {
  if (raw) ::tcsetattr(InFd, TCSANOW, &rawModes);
  if (screen) {
    WriteRaw(EnterScreen);
    if (kitty) WriteRaw(KittyPush);
  }
  generation.fetch_add(1);
}

int SignalSlot(int sig) {
  for (int i = 0; i < SignalCount; ++i)
    if (handledSignals[i] == sig) return i;
  return -1;
}

void OnStop(int sig, int slot) {
  bool screen = onScreen.load(), kitty = kittyActive.load(), raw = rawActive.load();
  UndoForSignal();
  struct sigaction ours;
  ::sigaction(sig, &previousActions[slot], &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::raise(sig);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // the process stops here until continued
  ::sigaction(sig, &ours, nullptr);
  RedoAfterContinue(screen, kitty, raw);
}

void OnSignal(int sig) {
  int savedErrno = errno;
  int slot = SignalSlot(sig);
  void (*request)() = endRequest.load();
  if (slot >= 0 && sig == SIGTSTP) {
    OnStop(sig, slot);
  } else if (request && AsksForOrderlyEnd(sig) && endSignals.fetch_add(1) == 0) {
    request();  // the run ends in order, as Esc ends it; a second signal ends it at once
  } else {
    // At once: recordings stay readable up to here, half-made files go; a
    // crash keeps nothing it was writing.
    if (IsCrash(sig)) DiscardReplacementsAtOnce();
    else EndReplacementsAtOnce();
    UndoForSignal();
    onScreen = false;
    kittyActive = false;
    rawActive = false;
    // The signal then takes the course it had before: the default action
    // (end, core dump) or the handler installed before ours.
    if (slot >= 0) ::sigaction(sig, &previousActions[slot], nullptr);
    ::raise(sig);
  }
  errno = savedErrno;
}

void RemoveSignalHandlers() {
  for (int i = 0; i < SignalCount; ++i) {
    if (!handlerInstalled[i]) continue;
    ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    handlerInstalled[i] = false;
  }
}

void RestoreAtExit() { UndoForSignal(); }

}  // namespace

bool TerminalIsTty(int fd) { return ::isatty(fd) == 1; }

bool TerminalTakesSequences() {
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

bool TerminalSize(int& columns, int& rows) {
  winsize size{};
  if (::ioctl(OutFd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

bool TerminalStartRawInput(std::string& error) {
  if (rawActive) return true;
  if (::tcgetattr(InFd, &savedModes) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  rawModes = savedModes;
  rawModes.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG | IEXTEN));
  rawModes.c_iflag &= tcflag_t(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK | PARMRK));
  rawModes.c_cc[VMIN] = 1;
  rawModes.c_cc[VTIME] = 0;
  rawActive = true;
  if (::tcsetattr(InFd, TCSANOW, &rawModes) != 0) {
    rawActive = false;
    error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  if (!exitHookAdded) {
    exitHookAdded = true;
    std::atexit(RestoreAtExit);  // a path that skips the halt still gives the terminal back
  }
  return true;
}

std::mutex& TerminalOutputLock() { return outputLock; }

void TerminalWrite(const std::string& bytes) { WriteRaw(bytes.data(), bytes.size()); }

void TerminalSetKittyWanted(bool wanted) { kittyWanted = wanted; }

void TerminalEnterScreen() {
  if (onScreen) return;
  onScreen = true;
  kittyActive = kittyWanted.load();
  WriteRaw(EnterScreen);
  if (kittyActive) WriteRaw(KittyPush);  // the alternate screen keeps its own flag stack
  generation.fetch_add(1);
}

void TerminalLeaveScreen() {
  if (!onScreen) return;
  if (kittyActive.exchange(false)) WriteRaw(KittyPop);
  WriteRaw(LeaveScreen);
  onScreen = false;
}

bool TerminalOnScreen() { return onScreen; }
bool TerminalKittyActive() { return kittyActive; }
unsigned TerminalScreenGeneration() { return generation; }

void TerminalInstallSignalHandlers() {
  if (!exitHookAdded) {
    exitHookAdded = true;
    std::atexit(RestoreAtExit);
  }
  for (int i = 0; i < SignalCount; ++i) {
    if (handlerInstalled[i]) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    if (::sigaction(handledSignals[i], nullptr, &previousActions[i]) != 0) continue;
    if (previousActions[i].sa_handler == SIG_IGN) continue;  // ignored before (nohup): stays ignored
    if (::sigaction(handledSignals[i], &action, nullptr) == 0) handlerInstalled[i] = true;
  }
}

void TerminalSetEndRequest(void (*request)()) {
  endRequest = request;
  endSignals = 0;
}

bool TerminalEndRequested() { return endRequest.load() != nullptr && endSignals.load() > 0; }

void TerminalRemoveSignalHandlers() {
  endRequest = nullptr;
  RemoveSignalHandlers();
}

void TerminalRestore() {
  std::lock_guard<std::mutex> guard(outputLock);
  TerminalLeaveScreen();
  if (rawActive.exchange(false)) ::tcsetattr(InFd, TCSAFLUSH, &savedModes);  // unread input goes too
}
