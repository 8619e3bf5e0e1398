// Fuzz target: random bytes as a MIDI file through LoadMidi, then a few
// seconds' worth of the timer handler playing it on the FM chip. No crash,
// no hang, no read outside a track, and every track block given back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "midi/fm_driver.h"
#include "midi/midi_file.h"
#include "midi/midi_player.h"
#include "midi/sequencer.h"
#include "platform/dos/dos.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "platform/dos/runtime.h"

namespace {

const ProgramInfo fuzzInfo = {"midi_fuzz", "", false, false};
constexpr int Interrupts = 3000;  // about 25 s at the starting rate, 3 s at 1000 a second
std::string fuzzDir;

void RemoveFuzzDir() {
  ::unlink((fuzzDir + "/FUZZ.MID").c_str());
  ::unlink((fuzzDir + "/FM.DAT").c_str());
  ::rmdir(fuzzDir.c_str());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) ::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string Setup() {
  char pattern[] = "/tmp/zul-midi-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) ::abort();
  fuzzDir = pattern;
  std::atexit(RemoveFuzzDir);
  std::vector<uint8_t> bank(FmBankSize);
  for (size_t i = 0; i < bank.size(); ++i) bank[i] = uint8_t(i * 37 + 11);
  WriteFile(fuzzDir + "/FM.DAT", bank);
  MachineOptions options;
  options.virtualTime = true;
  options.mounts = {{'D', fuzzDir}};
  std::string error;
  if (!MachineBoot(options, fuzzInfo, error)) ::abort();
  // FM.DAT is read from DOS's current directory: D:\, the fuzz folder. The
  // host's stays where the fuzzer started, for its corpus and crash files.
  DosSetDrive(3);
  return fuzzDir;
}

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int s = 8 * (bytes - 1); s >= 0; s -= 8) out.push_back(uint8_t(value >> s));
}

// Most random inputs would fail at the header: odd first bytes wrap the rest
// in a header and 1 to 4 track chunks, so the sequencer gets to play them.
std::vector<uint8_t> MakeFile(const uint8_t* data, size_t size) {
  if (size < 5 || (data[0] & 1) == 0) return std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  Put(out, data[1] % 3 == 2 ? 1 : data[1] % 3, 2);
  int chunks = 1 + data[2] % 4;
  Put(out, (data[2] & 0x80) ? data[2] : uint32_t(chunks), 2);
  Put(out, (data[3] & 1) ? uint32_t(data[3] << 8 | data[4]) : data[4], 2);
  size_t rest = size - 5, at = 5;
  for (int c = 0; c < chunks; ++c) {
    size_t n = c + 1 == chunks ? size - at : rest / size_t(chunks);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    Put(out, uint32_t(n), 4);
    out.insert(out.end(), data + at, data + at + n);
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = Setup();
  static bool initialised = false;
  if (!initialised) {
    InitFm();
    initialised = true;
  }
  WriteFile(dir + "/FUZZ.MID", MakeFile(data, size));
  windowsEnhanced = size > 1 && (data[0] & 2) != 0;
  std::string name = "D:\\FUZZ.MID";
  if (LoadMidi(name)) {
    StartPlayback();
    Registers regs;
    for (int i = 0; i < Interrupts; ++i) {
      InterruptGuard guard;
      TimerHandler(regs);
    }
    for (int t = 0; t < midiSong.trackCount; ++t)
      if (midiSong.tracks[t].position > midiSong.tracks[t].length) ::abort();
  }
  UnloadMidi();
  if (RtBlocksInUse() != 0) ::abort();
  return 0;
}
