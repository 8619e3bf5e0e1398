// Configuration file layout, load and save.
#include "config/config_file.h"

#include <algorithm>
#include <cstring>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "console/key_commands.h"
#include "mixer/mixer.h"
#include "platform/dos/dos.h"
#include "shell/file_helpers.h"
#include "textview/text_store.h"

const char* const configFileName = "zul33.cfg";

namespace {

constexpr uint32_t MixerOffset = 6;
constexpr uint32_t ParamsOffset = 46;
constexpr uint32_t TablesOffset = 718;
constexpr uint32_t ShaperOffset = 10642;
constexpr uint32_t EchoOffset = 11154;
constexpr uint32_t CodePageOffset = 11180;

void PutWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint16_t GetWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

void PackConfig(uint8_t out[ConfigFileSize]) {
  out[0] = viewMode;
  out[1] = currentPreset;
  out[2] = uint8_t(selectedParam);
  out[3] = selectedVolume;
  out[4] = distortionOn;
  out[5] = reverbOn;
  std::memcpy(out + MixerOffset, mixerState.b, 40);
  for (int p = 0; p < 12; ++p)
    for (int r = 0; r < 28; ++r) PutWord(out + ParamsOffset + 56 * p + 2 * r, presetParams[p].words[r]);
  for (int p = 0; p < 12; ++p) std::memcpy(out + TablesOffset + 827 * p, presetTables[p], 827);
  for (int k = 0; k < 256; ++k) PutWord(out + ShaperOffset + 2 * k, uint16_t(shaperTable[k]));
  uint8_t* echo = out + EchoOffset;
  PutWord(echo, echoSettings.delay);
  PutWord(echo + 2, echoSettings.decay);
  for (int i = 0; i < 5; ++i) {
    PutWord(echo + 4 + 4 * i, echoSettings.tapDelay[i]);
    PutWord(echo + 6 + 4 * i, echoSettings.tapDecay[i]);
  }
  PutWord(echo + 24, echoSettings.volume);
  std::memcpy(out + CodePageOffset, codePageTables, 1024);
}

void UnpackConfig(const uint8_t in[ConfigFileSize]) {
  viewMode = in[0];
  currentPreset = in[1];
  selectedParam = int8_t(in[2]);
  selectedVolume = in[3];
  distortionOn = in[4];
  reverbOn = in[5];
  std::memcpy(mixerState.b, in + MixerOffset, 40);
  for (int p = 0; p < 12; ++p)
    for (int r = 0; r < 28; ++r) presetParams[p].words[r] = GetWord(in + ParamsOffset + 56 * p + 2 * r);
  for (int p = 0; p < 12; ++p) std::memcpy(presetTables[p], in + TablesOffset + 827 * p, 827);
  for (int k = 0; k < 256; ++k) shaperTable[k] = int16_t(GetWord(in + ShaperOffset + 2 * k));
  const uint8_t* echo = in + EchoOffset;
  echoSettings.delay = GetWord(echo);
  echoSettings.decay = GetWord(echo + 2);
  for (int i = 0; i < 5; ++i) {
    echoSettings.tapDelay[i] = GetWord(echo + 4 + 4 * i);
    echoSettings.tapDecay[i] = GetWord(echo + 6 + 4 * i);
  }
  echoSettings.volume = GetWord(echo + 24);
  std::memcpy(codePageTables, in + CodePageOffset, 1024);
}

void LoadConfig() {
  static uint8_t bytes[ConfigFileSize];
  uint16_t handle, done;
  if (uint16_t err = DosOpen(configFileName, dosmode::ReadWrite, handle)) FileError(err, "LoadConfig");
  uint32_t got = 0;
  while (got < ConfigFileSize) {
    uint16_t chunk = uint16_t(std::min<uint32_t>(ConfigFileSize - got, 4096));
    if (uint16_t err = DosRead(handle, bytes + got, chunk, done)) FileError(err, "LoadConfig");
    if (done != chunk) FileError(100, "LoadConfig");  // disk read error: the file ended early
    got += done;
  }
  if (uint16_t err = DosClose(handle)) FileError(err, "LoadConfig");
  UnpackConfig(bytes);
}

namespace {

constexpr uint16_t DiskWriteError = 101;  // a write that stored fewer bytes: the disk is full

// Gives up the new file (closing its handle drops it) and reports the
// error; the file it was to replace has not been touched.
[[noreturn]] void Abandon(uint16_t handle, uint16_t err, const char* location) {
  DosClose(handle);
  FileError(err, location);
}

// The way of a folder that takes no new file: the old file, when it has
// the size of a configuration, is written over where it is.
bool OpenInPlace(uint16_t& handle) {
  if (!FileExists(configFileName)) return false;
  uint32_t size = 0;
  if (DosOpen(configFileName, dosmode::ReadWrite, handle) != doserr::Ok) return false;
  if (DosSeek(handle, 0, 2, size) == doserr::Ok && size == ConfigFileSize &&
      DosSeek(handle, 0, 0, size) == doserr::Ok)
    return true;
  DosClose(handle);
  return false;
}

}  // namespace

void WriteConfigBytes(const uint8_t bytes[ConfigFileSize], const char* location) {
  uint16_t handle, done;
  bool inPlace = false;
  if (uint16_t err = DosCreateReplacement(configFileName, handle)) {
    inPlace = err == doserr::AccessDenied && OpenInPlace(handle);
    if (!inPlace) FileError(err, location);
  }
  uint32_t put = 0;
  while (put < ConfigFileSize) {
    uint16_t chunk = uint16_t(std::min<uint32_t>(ConfigFileSize - put, 4096));
    if (uint16_t err = DosWrite(handle, bytes + put, chunk, done)) Abandon(handle, err, location);
    if (done != chunk) Abandon(handle, DiskWriteError, location);
    put += done;
  }
  if (uint16_t err = DosCommit(handle)) Abandon(handle, err, location);
  if (uint16_t err = inPlace ? DosClose(handle) : DosCloseReplacement(handle)) FileError(err, location);
}

namespace {

// The configuration file holds exactly `bytes`: nothing to save. Any
// failure to read it counts as a difference.
bool FileHolds(const uint8_t bytes[ConfigFileSize]) {
  static uint8_t stored[ConfigFileSize + 1];
  uint16_t handle, done;
  if (!FileExists(configFileName) || DosOpen(configFileName, dosmode::Read, handle) != doserr::Ok) return false;
  uint32_t got = 0;
  bool ok = true;
  while (ok && got < sizeof stored) {
    uint16_t chunk = uint16_t(std::min<uint32_t>(uint32_t(sizeof stored) - got, 4096));
    ok = DosRead(handle, stored + got, chunk, done) == doserr::Ok;
    if (done == 0) break;
    got += done;
  }
  DosClose(handle);
  return ok && got == ConfigFileSize && std::memcmp(stored, bytes, ConfigFileSize) == 0;
}

}  // namespace

// Unlike a plain truncate-and-write, a failure half-way (full disk, killed
// process) leaves the previous configuration whole instead of a short file.
// A file that already holds the configuration is left as it is: no write,
// no flush to the disk.
void SaveConfig() {
  static uint8_t bytes[ConfigFileSize];
  PackConfig(bytes);
  if (FileHolds(bytes)) return;
  WriteConfigBytes(bytes, "SaveConfig");
}
