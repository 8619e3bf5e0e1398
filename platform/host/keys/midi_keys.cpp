// MIDI key reader: the source, the reader thread and the made-up releases.
#include "platform/host/keys/midi_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/bios/bios_keyboard.h"
#include "platform/machine/clock.h"
#include "platform/host/keys/key_sender.h"
#include "platform/host/keys/midi_in_jack.h"
#include "platform/machine/interrupts.h"
#include "platform/devices/kbc8042.h"
#include "platform/bios/memory.h"

namespace {

constexpr int HoldPollMs = 5;      // well below a tick, for the made-up releases
constexpr int IdlePollMs = 1000;   // also how often a lost device is opened again
constexpr size_t MaxWaitingMessages = 64;

bool open_ = false;
bool fromJack = false;
std::string path;
int fd = -1;
bool readOnce = false;  // a plain file: not opened again after its end
MidiMap map;
std::thread reader;
std::atomic<bool> stopping{false};
int wakePipe[2] = {-1, -1};

// A FIFO is opened for reading and writing, so that it never reads as
// ended while no writer has it open; a device for reading. A plain file
// is read once to its end.
int OpenSource(const std::string& p) {
  struct stat st{};
  bool known = ::stat(p.c_str(), &st) == 0;
  readOnce = known && S_ISREG(st.st_mode);
  if (known && S_ISFIFO(st.st_mode)) {
    int f = ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (f >= 0) return f;
  }
  return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Reads what waits; false when the source has gone (a device unplugged).
bool ReadSource(MidiParser& parser, std::vector<MidiMessage>& messages) {
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = fromJack ? ssize_t(JackMidiInRead(buffer, sizeof buffer)) : ::read(fd, buffer, sizeof buffer);
    if (n > 0) parser.Feed(buffer, size_t(n), messages);
    if (n == ssize_t(sizeof buffer)) continue;
    if (fromJack || n > 0) return true;
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

bool ProgramKeyboardInstalled() {
  InterruptHandler int9 = GetVector(0x09);
  return int9 != nullptr && int9 != BiosKeyboardInterrupt;
}

bool SameKeys(const std::vector<MidiTap>& a, const std::vector<MidiTap>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key.make != b[i].key.make || a[i].key.grey != b[i].key.grey || a[i].mods != b[i].mods) return false;
  return true;
}

void ReadLoop() {
  KeySender sender;
  MidiParser parser;
  std::vector<MidiMessage> messages;
  std::deque<std::vector<MidiTap>> waiting;  // the keys of each message, oldest first
  std::vector<MidiTap> lastSent;
  std::vector<uint8_t> bytes;
  bool installed = false;
  while (!stopping) {
    int source = fromJack ? JackMidiInWakeFd() : fd;
    pollfd fds[2] = {{source, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    bool busy = sender.Holding() || !waiting.empty();
    ::poll(fds, 2, busy ? HoldPollMs : IdlePollMs);
    if (stopping) break;
    if (source < 0) {
      if (!readOnce) fd = OpenSource(path);  // the device may be back
    } else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadSource(parser, messages)) {
      ::close(fd);
      fd = -1;
      parser = MidiParser{};
    }
    for (const auto& m : messages) {
      std::vector<MidiTap> keys;
      MidiMapKeys(map, m, keys);
      if (!keys.empty()) waiting.push_back(std::move(keys));
    }
    messages.clear();
    while (waiting.size() > MaxWaitingMessages) waiting.pop_front();
    uint64_t now = MachineNanos();
    uint32_t tick = PeekD(BiosDataSegment, bda::TickCount);
    bool nowInstalled = ProgramKeyboardInstalled();
    if (nowInstalled && !installed) sender.NotePass(tick);  // the program takes its tick snapshot now
    installed = nowInstalled;
    sender.OnTime(now, tick, bytes);
    // One message's keys go down together; the next message's wait until
    // those are up again, so each message acts in a key pass of its own and
    // in order (program 2 then program 1 ends on preset 1, not on the F key
    // the pass happens to test last). The same keys again while they are
    // still down keep them down longer instead.
    while (installed && !waiting.empty() && (!sender.Holding() || SameKeys(waiting.front(), lastSent))) {
      for (const auto& tap : waiting.front())
        sender.OnEvent(TermKeyEvent{tap.key, KeyAction::Press, tap.mods, false, false}, now, tick, bytes);
      lastSent = std::move(waiting.front());
      waiting.pop_front();
    }
    if (!bytes.empty()) KbcSendBytes(bytes.data(), bytes.size());
    bytes.clear();
  }
}

}  // namespace

bool OpenMidiKeys(const std::string& source, const MidiMap& m, std::string& error) {
  CloseMidiKeys();
  map = m;
  fromJack = source == "jack";
  path = source;
  if (fromJack) {
    JackMidiInRequest(true);
  } else {
    fd = OpenSource(path);
    if (fd < 0) {
      error = "--midi-in: cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
    error = std::string("--midi-in: cannot start the MIDI reader: ") + std::strerror(errno);
    CloseMidiKeys();
    return false;
  }
  open_ = true;
  return true;
}

bool StartMidiKeys(std::string& error) {
  if (!open_) return true;
  if (fromJack && !JackMidiInStart(error)) return false;
  stopping = false;
  reader = std::thread(ReadLoop);
  return true;
}

void CloseMidiKeys() {
  if (reader.joinable()) {
    stopping = true;
    char wake = 1;
    while (::write(wakePipe[1], &wake, 1) < 0 && errno == EINTR) {
    }
    reader.join();
  }
  if (fromJack) JackMidiInStop();
  fromJack = false;
  for (int* f : {&fd, &wakePipe[0], &wakePipe[1]}) {
    if (*f >= 0) ::close(*f);
    *f = -1;
  }
  open_ = false;
}
