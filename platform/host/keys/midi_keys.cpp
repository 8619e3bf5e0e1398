// MIDI key reader: the source and the reader thread.
#include "platform/host/keys/midi_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/host/keys/key_input.h"
#include "platform/host/keys/midi_in_jack.h"

namespace {

constexpr int IdlePollMs = 1000;       // also how often a lost device is opened again
constexpr size_t ReadsPerRound = 16;   // a source that never runs dry still lets the reader stop
constexpr int FloodPauseMs = 5;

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

// One message's keys: those with the same modifiers go down together, as
// one tap (one key pass); those with other modifiers, and those beyond what
// one chord holds, follow as taps of their own, in the order of their rules.
void TapKeys(const std::vector<MidiTap>& taps) {
  static constexpr struct {
    uint8_t mod;
    uint8_t make;
  } modifierMakes[] = {{ModCtrl, 0x1D}, {ModAlt, 0x38}, {ModShift, 0x2A}};
  for (size_t i = 0; i < taps.size();) {
    KeyChord chord;
    for (const auto& m : modifierMakes)
      if (taps[i].mods & m.mod) chord.push_back(KeyCode{m.make, false, false});
    size_t j = i;
    for (; j < taps.size() && taps[j].mods == taps[i].mods && !chord.full(); ++j) chord.push_back(taps[j].key);
    KeyInputTap(chord, true);  // while the file selector has the keyboard, a pedal waits
    i = j;
  }
}

// Reads what waits, a bounded amount a round, and taps the keys of each
// message as it comes; false when the source has gone (a device unplugged).
bool ReadSource(MidiParser& parser) {
  uint8_t buffer[512];
  std::vector<MidiMessage> messages;
  std::vector<MidiTap> taps;
  for (size_t round = 0; round < ReadsPerRound && !stopping; ++round) {
    ssize_t n = fromJack ? ssize_t(JackMidiInRead(buffer, sizeof buffer)) : ::read(fd, buffer, sizeof buffer);
    if (n > 0) parser.Feed(buffer, size_t(n), messages);
    for (const auto& m : messages) {
      taps.clear();
      MidiMapKeys(map, m, taps);
      TapKeys(taps);
    }
    messages.clear();
    if (n == ssize_t(sizeof buffer)) continue;
    if (fromJack || n > 0) return true;
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
  // Still more: a source that never runs dry (/dev/zero, a flood) gets a
  // pause, so that it takes neither a core nor the interrupt lock for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(FloodPauseMs));
  return true;
}

void ReadLoop() {
  MidiParser parser;
  while (!stopping) {
    int source = fromJack ? JackMidiInWakeFd() : fd;
    pollfd fds[2] = {{source, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    ::poll(fds, 2, IdlePollMs);
    if (stopping) break;
    if (source < 0) {
      if (!readOnce) fd = OpenSource(path);  // the device may be back
    } else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadSource(parser)) {
      ::close(fd);
      fd = -1;
      parser = MidiParser{};
    }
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

bool StartMidiKeys(std::string& error, bool (*giveUp)()) {
  if (!open_) return true;
  if (fromJack && !JackMidiInStart(error, giveUp)) return false;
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
