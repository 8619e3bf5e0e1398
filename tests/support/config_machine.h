// A test machine for the configuration file's load and save: drive D: on a
// fresh folder as the current drive, and the heap blocks that start-up would
// allocate put where the configuration code looks for them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "audio/preset_model.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "support/test_machine.h"
#include "textview/text_store.h"

class ConfigMachine : public ::testing::Test {
 protected:
  explicit ConfigMachine(const std::string& tag) : dir(MakeTempDir(tag)) {}

  void SetUp() override {
    MachineOptions o;
    o.mounts = {{'D', dir}};
    BootTestMachine(o);
    DosSetDrive(3);
    presetParams = params;
    for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
    codePageTables = pages;
  }
  void TearDown() override {
    MachineHalt();
    presetParams = nullptr;
    for (auto& table : presetTables) table = nullptr;
    codePageTables = nullptr;
  }

  std::string dir;
  PresetParams params[PresetCount] = {};
  PresetTable tables[PresetCount] = {};
  uint8_t pages[1024] = {};
};
