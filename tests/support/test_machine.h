// Helpers for tests that drive the emulated PC directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/options.h"

// Boots a machine without audio and console back-ends (virtual time, no
// terminal); the devices, BIOS and DOS are all there.
void BootTestMachine(const MachineOptions& options = {});
// A fresh empty folder under the build tree, unique per test.
std::string MakeTempDir(const std::string& tag);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Runs a command, returns its exit status, captures standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Sends the bytes of a key name's press or release to the keyboard controller.
void PressKey(const std::string& name);
void ReleaseKey(const std::string& name);
