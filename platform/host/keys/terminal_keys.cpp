// Terminal keys: the kitty protocol query, the reader thread, the lone-Esc
// timeout and the hand-over of set 1 bytes to the keyboard controller.
#include "platform/host/keys/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/key_input.h"
#include "platform/host/screen/terminal_screen.h"
#include "platform/host/screen/terminal_session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int InFd = 0;
constexpr auto EscTimeout = std::chrono::milliseconds(100);  // an ESC alone this long is the Esc key
constexpr auto QueryTimeout = std::chrono::milliseconds(500);
constexpr int IdlePollMs = 200;

KeyParser parser;
std::thread reader;
std::atomic<bool> stopping{false};
int wakePipe[2] = {-1, -1};
bool keysOpen = false;

int MillisUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left < 1 ? 1 : int(left);
}

// Asks for the keyboard protocol's flags, then for the device attributes,
// which every terminal answers: a flags reply before that answer means the
// protocol is there. Waits for the answer so that no reply is left over.
bool AskKitty() {
  {
    std::lock_guard<std::mutex> guard(TerminalOutputLock());
    TerminalWrite("\x1b[?u\x1b[c");
  }
  auto deadline = Clock::now() + QueryTimeout;
  std::vector<TermKeyEvent> typedMeanwhile;  // keys typed during the query are dropped
  while (!parser.deviceAttributesSeen && Clock::now() < deadline) {
    pollfd fd{InFd, POLLIN, 0};
    if (::poll(&fd, 1, MillisUntil(deadline)) <= 0) continue;
    uint8_t buffer[256];
    ssize_t n = ::read(InFd, buffer, sizeof buffer);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) parser.Feed(buffer, size_t(n), typedMeanwhile);
  }
  parser.Flush(typedMeanwhile);
  return parser.kittyFlagsReply >= 0;
}

constexpr uint8_t EscMake = 0x01;

bool IsEscPress(const TermKeyEvent& e) {
  return e.key.make == EscMake && !e.key.grey && e.action == KeyAction::Press;
}

// While the size notice stands in for the console, keys wait, so that none
// acts unseen; Esc alone goes through at once (the notice says it quits)
// and the keys before it are dropped. Once the console shows, the waiting
// keys follow in their order.
void GateOnConsole(std::vector<TermKeyEvent>& events, std::vector<TermKeyEvent>& waiting) {
  if (TerminalConsoleShown()) {
    if (!waiting.empty()) {
      events.insert(events.begin(), waiting.begin(), waiting.end());
      waiting.clear();
    }
    return;
  }
  for (const auto& e : events) {
    if (IsEscPress(e)) {
      TermKeyEvent esc = e;
      waiting.clear();
      events.assign(1, esc);
      return;
    }
    waiting.push_back(e);
  }
  events.clear();
}

int PollTimeout(Clock::time_point lastInput) {
  return parser.Pending() ? MillisUntil(lastInput + EscTimeout) : IdlePollMs;
}

void ReadLoop() {
  std::vector<TermKeyEvent> events, waiting;
  auto lastInput = Clock::now();
  bool inputOpen = true;
  while (!stopping) {
    pollfd fds[2] = {{inputOpen ? InFd : -1, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    ::poll(fds, 2, PollTimeout(lastInput));
    if (stopping) break;
    bool kitty = TerminalKittyActive();
    if (kitty != parser.KittyMode()) {
      parser.SetKittyMode(kitty);
      if (!kitty) KeyInputReleaseAll();  // no releases are reported from here on
    }
    if (inputOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buffer[512];
      ssize_t n = ::read(InFd, buffer, sizeof buffer);
      if (n > 0) {
        parser.Feed(buffer, size_t(n), events);
        lastInput = Clock::now();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputOpen = false;  // the terminal has gone
      }
    }
    if (parser.Pending() && Clock::now() - lastInput >= EscTimeout) parser.Flush(events);
    GateOnConsole(events, waiting);
    KeyInputTermEvents(events);
    events.clear();
  }
}

}  // namespace

bool OpenTerminalKeys(bool askKitty, std::string& error) {
  if (keysOpen) return true;
  if (!TerminalStartRawInput(error)) return false;
  if (::pipe(wakePipe) != 0) {
    error = std::string("cannot start the key reader: ") + std::strerror(errno);
    return false;
  }
  parser = KeyParser{};
  TerminalSetKittyWanted(askKitty && AskKitty());
  stopping = false;
  keysOpen = true;
  reader = std::thread(ReadLoop);
  return true;
}

void CloseTerminalKeys() {
  if (!keysOpen) return;
  keysOpen = false;
  stopping = true;
  char wake = 1;
  while (::write(wakePipe[1], &wake, 1) < 0 && errno == EINTR) {
  }
  reader.join();
  ::close(wakePipe[0]);
  ::close(wakePipe[1]);
  wakePipe[0] = wakePipe[1] = -1;
  TerminalSetKittyWanted(false);
}
