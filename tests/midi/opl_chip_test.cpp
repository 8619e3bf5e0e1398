// The FM chip's ports and status register: where it answers, its two timers
// with their masks, flags and IRQ bit, and the register file.
#include "midi_fixture.h"
#include "platform/machine/clock.h"
#include "platform/devices/opl3.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t Port = 0x388;

void Write(uint16_t port, uint8_t reg, uint8_t value) {
  OutPort(port, reg);
  OutPort(uint16_t(port + 1), value);
}

void Wait(uint64_t nanos) { AdvanceClockTo(MachineNanos() + nanos); }

class OplChip : public MidiTest {
 protected:
  void BootChip(const char* opl = "opl3", bool card = true) {
    MachineOptions options;
    options.opl = opl;
    options.sbPresent = card;
    BootTestMachine(options);
  }
};

TEST_F(OplChip, TimersSetTheirFlagsWhenTheyOverflowUnmasked) {
  BootChip();
  Write(Port, 0x04, 0x60);
  EXPECT_EQ(InPort(Port), 0x00);
  Write(Port, 0x02, 0xFF);  // one 80 us step
  Write(Port, 0x04, 0x21);  // timer 1 on, timer 2 masked
  Wait(70000);
  EXPECT_EQ(InPort(Port), 0x00) << "not yet";
  Wait(20000);
  EXPECT_EQ(InPort(Port), 0xC0);
  Write(Port, 0x04, 0x80);  // IRQ reset clears the flags, the timer runs on
  EXPECT_EQ(InPort(Port), 0x00);
  Wait(80000);
  EXPECT_EQ(InPort(Port), 0xC0);
  Write(Port, 0x04, 0x60);  // masking clears and holds the flags
  Wait(1000000);
  EXPECT_EQ(InPort(Port), 0x00);
}

TEST_F(OplChip, TimerTwoCountsIn320MicrosecondSteps) {
  BootChip();
  Write(Port, 0x03, 0xFE);  // two steps: 640 us
  Write(Port, 0x04, 0x42);  // timer 2 on, timer 1 masked
  Wait(600000);
  EXPECT_EQ(InPort(Port), 0x00);
  Wait(50000);
  EXPECT_EQ(InPort(Port), 0xA0);
}

TEST_F(OplChip, AMaskedOverflowIsNotRememberedWhenUnmasked) {
  BootChip();
  Write(Port, 0x02, 0x00);  // 256 steps: 20.48 ms
  Write(Port, 0x04, 0x41);  // running, masked
  Wait(30000000);
  Write(Port, 0x04, 0x01);  // unmasked: the next overflow is at 40.96 ms
  EXPECT_EQ(InPort(Port), 0x00);
  Wait(12000000);
  EXPECT_EQ(InPort(Port), 0xC0);
}

TEST_F(OplChip, ANewPresetTakesEffectAfterTheCountUnderWay) {
  BootChip();
  Write(Port, 0x02, 0xF6);  // 10 steps: 800 us
  Write(Port, 0x04, 0x01);  // running, unmasked
  Wait(300000);
  Write(Port, 0x02, 0x9C);  // 100 steps from the next overflow on
  Wait(550000);
  EXPECT_EQ(InPort(Port), 0xC0) << "the count under way ends at 800 us";
  Write(Port, 0x04, 0x80);
  Wait(7000000);            // 7.85 ms: before the 8 ms of the new count
  EXPECT_EQ(InPort(Port), 0x00);
  Wait(1000000);
  EXPECT_EQ(InPort(Port), 0xC0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(InPort(Port), 0xC0) << "reads leave the flag as it is";
}

struct Answer {
  const char* what;
  const char* opl;
  uint16_t port;
  uint8_t idle;  // status with no timer running
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Answer& c, std::ostream* os) { *os << c.what; }

class OplPorts : public OplChip, public testing::WithParamInterface<Answer> {};

TEST_P(OplPorts, AnswerWhereTheChipIs) {
  const Answer& a = GetParam();
  BootChip(a.opl);
  EXPECT_EQ(InPort(a.port), a.idle);
}

INSTANTIATE_TEST_SUITE_P(
    Where, OplPorts,
    testing::Values(Answer{"Opl3At388", "opl3", 0x388, 0x00}, Answer{"Opl3AtCardBase", "opl3", 0x220, 0x00},
                    Answer{"Opl3SecondBank", "opl3", 0x222, 0x00}, Answer{"Opl2At388", "opl2", 0x388, 0x06},
                    Answer{"Opl2AtCardBase", "opl2", 0x220, 0x06},
                    Answer{"Opl2HasNoSecondBank", "opl2", 0x38A, 0xFF},
                    // Without a chip the card's own base ports read 0, an empty address 0xFF.
                    Answer{"NoneAt388", "none", 0x388, 0xFF}, Answer{"NoneAtCardBase", "none", 0x220, 0x00}),
    [](const testing::TestParamInfo<Answer>& info) { return info.param.what; });

TEST_F(OplChip, BothBanksKeepTheirRegisters) {
  BootChip();
  Write(0x220, 0x20, 0x11);
  Write(0x222, 0x20, 0x22);
  Write(0x38A, 0x05, 0x01);
  EXPECT_EQ(OplRegister(0x020), 0x11);
  EXPECT_EQ(OplRegister(0x120), 0x22);
  EXPECT_EQ(OplRegister(0x105), 0x01);
}

}  // namespace
