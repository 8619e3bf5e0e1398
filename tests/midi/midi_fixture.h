// Helpers for the MIDI player's tests: a booted machine in a folder of its
// own with an FM.DAT, small Standard MIDI Files built byte by byte, and a
// record of the chip's register writes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "midi/fm_driver.h"
#include "midi/midi_file.h"
#include "midi/midi_player.h"
#include "midi/sequencer.h"
#include "platform/machine/options.h"
#include "platform/machine/ports.h"
#include "support/test_machine.h"

using Bytes = std::vector<uint8_t>;

// A track chunk around the given event bytes.
inline Bytes Track(const Bytes& events) {
  Bytes out = {'M', 'T', 'r', 'k'};
  uint32_t n = uint32_t(events.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
  out.insert(out.end(), events.begin(), events.end());
  return out;
}

// A file: header with format, track count and division, then the chunks.
inline Bytes Song(uint16_t format, uint16_t count, uint16_t division, std::initializer_list<Bytes> chunks) {
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format),
               uint8_t(count >> 8), uint8_t(count), uint8_t(division >> 8), uint8_t(division)};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A register write the chip received: (bank << 8 | register, value).
struct ChipWrite {
  uint16_t index;
  uint8_t value;
  bool operator==(const ChipWrite&) const = default;
};

// The chip writes in a port log, decoded from the index/data pairs at `base`.
inline std::vector<ChipWrite> ChipWrites(const std::vector<PortAccess>& log, uint16_t base) {
  std::vector<ChipWrite> out;
  uint16_t latch = 0;
  for (const PortAccess& a : log) {
    if (!a.isWrite || (a.port & ~3) != base) continue;
    uint16_t offset = uint16_t(a.port - base);
    if (offset == 0 || offset == 2) latch = uint16_t((offset == 2 ? 0x100 : 0) | a.value);
    else out.push_back({latch, a.value});
  }
  return out;
}

// A plain sine on the carrier, the modulator silent.
constexpr uint8_t SineProgram[11] = {0x02, 0x3F, 0xF0, 0x0F, 0x00, 0x01, 0x22, 0x00, 0xF0, 0x0A, 0x00};

// An FM.DAT whose every program is the given 11 bytes.
inline Bytes UniformBank(const uint8_t (&program)[11] = SineProgram) {
  Bytes bank(FmBankSize);
  for (int k = 0; k < FmParamCount; ++k)
    for (int p = 0; p < FmProgramCount; ++p) bank[size_t(k * 128 + p)] = program[k];
  return bank;
}

// A run folder's FM.DAT and zul33.cfg for songs that are heard at once: the
// sine bank, and the unity configuration with the MIDI volume up.
inline void WriteHeardSongFiles(const std::string& dir) {
  WriteFileBytes(dir + "/FM.DAT", UniformBank());
  Bytes cfg = UnityConfig();
  cfg[6 + 8] = cfg[6 + 9] = 0xF8;  // MIDI volume
  WriteFileBytes(dir + "/zul33.cfg", cfg);
}

// A machine booted in its own folder with the sine bank.
class MidiTest : public testing::Test {
 protected:

  void Boot(const std::string& opl = "opl3", bool card = true) {
    dir_ = MakeTempDir("midi");
    WriteFileBytes(dir_ + "/FM.DAT", UniformBank());
    char* cwd = ::getcwd(nullptr, 0);
    if (saved_.empty() && cwd) saved_ = cwd;
    std::free(cwd);
    if (::chdir(dir_.c_str()) != 0) FAIL() << "cannot enter " << dir_;
    MachineOptions options;
    options.opl = opl;
    options.sbPresent = card;
    BootTestMachine(options);
    ResetDriver();
    InitFm();
  }

  // The driver's and the song's state as at program start.
  static void ResetDriver() {
    midiSong = MidiSong{};
    fmBasePort = 0;
    lastVoice = 5;
    for (auto& p : channelProgram) p = 0;
    for (auto& v : voices) v = FmVoice{};
    songTime = 0;
    pitAccumulator = 0;
  }

  void TearDown() override {
    UnloadMidi();
    if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
  }

  // Writes a file into the folder and loads it; the name comes back in `name`.
  bool Load(const Bytes& file, std::string& name, const std::string& fileName = "SONG.MID") {
    WriteFileBytes(dir_ + "/" + fileName, file);
    name = fileName;
    return LoadMidi(name);
  }

  std::string dir_;
  std::string saved_;
};
