// The audio engine's state in known blocks: twelve parameter sets and
// tables, a delay buffer, all chain state at its start values.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"

class AudioTest : public testing::Test {
 protected:
  PresetParams params[PresetCount] = {};
  PresetTable tables[PresetCount] = {};
  std::vector<int16_t> delay = std::vector<int16_t>(delayLength, 0);

  void SetUp() override {
    presetParams = params;
    for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
    delayBuffer = delay.data();
    writeIndex = 0;
    filter1Last = filter2Last = 0;
    for (auto& e : shaperTable) e = 0;
    echoSettings = EchoSettings{};
    distortionOn = reverbOn = 0;
    currentPreset = 1;
    ChainSettingsChanged();  // settings set directly: the next pass derives them afresh
  }
  void TearDown() override {
    presetParams = nullptr;
    for (auto& t : presetTables) t = nullptr;
    delayBuffer = nullptr;
  }
  PresetTable& Table(int p = 1) { return tables[p - 1]; }
  uint16_t& Param(int p, int row) { return params[p - 1].words[row - 1]; }
};
