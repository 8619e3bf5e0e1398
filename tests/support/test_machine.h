// Helpers for tests that drive the emulated PC directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/options.h"

// Boots a machine without audio and console back-ends, in virtual time; the
// devices, BIOS and DOS are all there.
void BootTestMachine(const MachineOptions& options = {});
// The same with the audio back-end the options name (for example --in).
void BootTestMachineWithAudio(const MachineOptions& options);
// A fresh empty folder under the build tree, unique per test.
std::string MakeTempDir(const std::string& tag);
// A parameterised case's name from words: "line 2: expected pc" gives
// "Line2ExpectedPc", at most 40 characters, letters and digits only.
std::string CaseName(const std::string& words);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The names in a folder, without . and .., sorted.
std::vector<std::string> FolderNames(const std::string& dir);
// Runs a command, returns its exit status, captures standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Sends the bytes of a key name's press or release to the keyboard controller.
void PressKey(const std::string& name);
void ReleaseKey(const std::string& name);

// A mono 8-bit unsigned PCM WAV file of the given samples.
void WriteWav8(const std::string& path, const std::vector<uint8_t>& samples, uint32_t rate = 8000);
// The sample bytes of a WAV file's data chunk (no conversion).
std::vector<uint8_t> WavData(const std::string& path);
// A zul33.cfg at unity: master, voice and line at 0xF8, tone flat, gains x1,
// line left into the left input mixer, preset 1 with every stage off.
std::vector<uint8_t> UnityConfig();
// A folder with an FM.DAT of 1408 zero bytes and the unity zul33.cfg.
std::string MakeRunFolder(const std::string& tag);

// Whether this machine can hand out a pseudo-terminal (a chroot without a
// devpts mount cannot); the terminal tests skip without one.
bool PseudoTerminalsAvailable();
