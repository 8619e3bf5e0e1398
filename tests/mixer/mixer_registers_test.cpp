// The mixer record into the chip: the 24 register writes of ApplyMixer, seen
// on the port log and read back from the mixer device.
#include <gtest/gtest.h>

#include <vector>

#include "audio/sound_card.h"
#include "mixer/mixer.h"
#include "platform/machine/ports.h"
#include "platform/devices/sb16_mixer.h"
#include "support/test_machine.h"

namespace {

struct RegisterWrite {
  uint8_t reg;
  uint8_t value;
};

class MixerRegisters : public testing::Test {
 protected:
  void SetUp() override {
    BootTestMachine();
    soundCard.mixerAddrPort = 0x224;
    soundCard.mixerDataPort = 0x225;
    mixerState = MixerState{};
    for (int gain : {23, 31, 37, 38}) mixerState.b[gain] = 1;
  }

  // Runs ApplyMixer and decodes the log; every write must be index, one
  // read of the data port, data.
  std::vector<RegisterWrite> Apply() {
    SetPortLogging(true);
    ApplyMixer();
    std::vector<PortAccess> log = TakePortLog();
    SetPortLogging(false);
    std::vector<RegisterWrite> writes;
    EXPECT_EQ(log.size() % 3, 0u);
    for (size_t i = 0; i + 2 < log.size(); i += 3) {
      EXPECT_TRUE(log[i].isWrite && log[i].port == 0x224) << "access " << i;
      EXPECT_TRUE(!log[i + 1].isWrite && log[i + 1].port == 0x225) << "access " << i + 1;
      EXPECT_TRUE(log[i + 2].isWrite && log[i + 2].port == 0x225) << "access " << i + 2;
      writes.push_back({log[i].value, log[i + 2].value});
    }
    return writes;
  }

  uint8_t ValueOf(const std::vector<RegisterWrite>& writes, uint8_t reg) {
    for (const auto& w : writes)
      if (w.reg == reg) return w.value;
    ADD_FAILURE() << "register " << int(reg) << " not written";
    return 0;
  }
};

TEST_F(MixerRegisters, TwentyFourWritesInTheirOrderWithVolumesUnchanged) {
  for (int i = 0; i < 16; ++i) mixerState.b[i] = uint8_t(0x11 * i + 3);  // low bits included
  std::vector<RegisterWrite> writes = Apply();
  const uint8_t order[24] = {0x30, 0x31, 0x44, 0x45, 0x46, 0x47, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                             0x38, 0x39, 0x3A, 0x3B, 0x3D, 0x3F, 0x3E, 0x40, 0x3C, 0x41, 0x42, 0x43};
  ASSERT_EQ(writes.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(writes[i].reg, order[i]) << "write " << i;
  // Volume byte n goes to its register: row order, not register order.
  const uint8_t volumeRegs[16] = {0x30, 0x31, 0x44, 0x45, 0x46, 0x47, 0x32, 0x33,
                                  0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(ValueOf(writes, volumeRegs[i]), mixerState.b[i]) << "byte " << i;
    EXPECT_EQ(Sb16MixerRegister(volumeRegs[i]), mixerState.b[i]) << "the chip keeps byte " << i;
  }
}

TEST_F(MixerRegisters, SwitchBytesBecomeRegisterBits) {
  for (int i = 16; i <= 36; ++i)
    if (i != 23 && i != 31) mixerState.b[i] = 255;
  std::vector<RegisterWrite> all = Apply();
  EXPECT_EQ(ValueOf(all, 0x3D), 0x7F);
  EXPECT_EQ(ValueOf(all, 0x3E), 0x7F);
  EXPECT_EQ(ValueOf(all, 0x3C), 0x1F);

  // Each switch alone, and 254 or 1 in every other switch byte: only the
  // exact 255 counts.
  struct Case {
    int byte;
    uint8_t reg;
    uint8_t bit;
  };
  const Case cases[] = {
      {16, 0x3D, 64}, {17, 0x3D, 32}, {18, 0x3D, 4},  {19, 0x3D, 2},  {20, 0x3D, 16}, {21, 0x3D, 8},
      {22, 0x3D, 1},  {24, 0x3E, 64}, {25, 0x3E, 32}, {26, 0x3E, 4},  {27, 0x3E, 2},  {28, 0x3E, 16},
      {29, 0x3E, 8},  {30, 0x3E, 1},  {32, 0x3C, 4},  {33, 0x3C, 2},  {34, 0x3C, 16}, {35, 0x3C, 8},
      {36, 0x3C, 1},
  };
  for (const Case& c : cases) {
    for (const Case& other : cases) mixerState.b[other.byte] = (other.byte & 1) ? 254 : 1;
    mixerState.b[c.byte] = 255;
    std::vector<RegisterWrite> writes = Apply();
    for (uint8_t reg : {0x3C, 0x3D, 0x3E})
      EXPECT_EQ(ValueOf(writes, reg), reg == c.reg ? c.bit : 0) << "byte " << c.byte << " register " << int(reg);
  }
}

TEST_F(MixerRegisters, GainsAndAutomaticGainControl) {
  struct Case {
    uint8_t gain;
    uint8_t field;
  };
  // 1, 2, 4 are what the keys make; anything else came from a damaged file.
  for (Case c : {Case{1, 0}, Case{2, 64}, Case{4, 128}, Case{0, 0}, Case{3, 0}, Case{255, 0}}) {
    for (int gain : {23, 31, 37, 38}) mixerState.b[gain] = c.gain;
    std::vector<RegisterWrite> writes = Apply();
    for (uint8_t reg : {0x3F, 0x40, 0x41, 0x42}) EXPECT_EQ(ValueOf(writes, reg), c.field) << "gain " << int(c.gain);
  }
  mixerState.b[39] = 255;
  EXPECT_EQ(ValueOf(Apply(), 0x43), 0);
  mixerState.b[39] = 0;
  EXPECT_EQ(ValueOf(Apply(), 0x43), 1);
  mixerState.b[39] = 254;
  EXPECT_EQ(ValueOf(Apply(), 0x43), 1);
}

}  // namespace
