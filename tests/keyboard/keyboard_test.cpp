// The program's keyboard handler on the machine's interrupt 9, and the
// card detection on the port bus.
#include <gtest/gtest.h>

#include "audio/sound_card.h"
#include "console/keyboard.h"
#include "platform/bios/bios.h"
#include "platform/machine/interrupts.h"
#include "platform/devices/kbc8042.h"
#include "platform/bios/memory.h"
#include "platform/machine/ports.h"
#include "shell/main_loop.h"
#include "shell/startup.h"
#include "support/test_machine.h"

namespace {

// Each test drives a simulated PC from outside, with key names, raw scan codes or port accesses,
// and then checks what the program left in the shared keyState and soundCard, in the BIOS data
// area or in the port log. Keyboard tests run with the program's handler installed, so an empty
// BIOS ring buffer, its head equal to its tail, shows that no key leaked through. Card tests boot
// their own machine and call DetectCard before they use the card. The key gate and command line
// tests are tables of inputs and results that need no boot.
bool BufferEmpty() { return PeekW(BiosDataSegment, bda::BufferHead) == PeekW(BiosDataSegment, bda::BufferTail); }

// The flags are global and outlive a test, so they are reset before the handler goes in; TearDown
// takes it out again before the next boot.
class Keyboard : public testing::Test {
 protected:
  void SetUp() override {
    BootTestMachine();
    ResetKeyFlags();
    InstallKeyboard();
  }
  void TearDown() override { RestoreKeyboard(); }
};

TEST_F(Keyboard, MakeAndBreakKeepTheTablesAndTheBufferStaysEmpty) {
  // KeyDown follows the key's present state, while keyPressed latches the press, so a tap that
  // ends before anyone looks is still noticed.
  PressKey("F3");
  EXPECT_TRUE(KeyDown(kF3));
  EXPECT_EQ(keyState.keyPressed[kF3], 1);
  EXPECT_EQ(keyState.keyEvent, 1);
  EXPECT_TRUE(BufferEmpty());
  ReleaseKey("F3");
  EXPECT_FALSE(KeyDown(kF3));
  EXPECT_EQ(keyState.keyPressed[kF3], 1) << "latched until cleared";
  EXPECT_EQ(keyState.keyEvent, 0);
  ClearKeyPressed();
  EXPECT_EQ(keyState.keyPressed[kF3], 0);
}

TEST_F(Keyboard, TypematicRepeatsAndReleasesOfOtherKeys) {
  PressKey("Up");
  ReleaseKey("A");  // any release clears the event flag
  EXPECT_EQ(keyState.keyEvent, 0);
  EXPECT_TRUE(KeyDown(kUp));
  // Clearing the latch by hand proves that the repeat sets it again, although the key never went
  // up.
  keyState.keyPressed[kUp] = 0;
  PressKey("Up");  // typematic repeat: the make code again
  EXPECT_EQ(keyState.keyEvent, 1);
  EXPECT_EQ(keyState.keyPressed[kUp], 1);
}

TEST_F(Keyboard, GreyKeysShareTheirTwinsAndThePrefixIsARelease) {
  // Bit 7 marks a release, and 0xE0 without it is 0x60, or 96. The 0x48 that follows is then
  // handled as a plain Up.
  KbcSendByte(0xE0);
  EXPECT_EQ(keyState.keyEvent, 0);
  EXPECT_FALSE(KeyDown(96)) << "0xE0 counts as a release of number 96";
  KbcSendByte(0x48);
  EXPECT_TRUE(KeyDown(kUp));
  ReleaseKey("Up");
  PressKey("Pad8");
  EXPECT_TRUE(KeyDown(kUp));
  EXPECT_TRUE(BufferEmpty());
}

TEST_F(Keyboard, CtrlAltDelRequestsAStopAndNeverReachesTheBios) {
  PressKey("Ctrl");
  PressKey("Del");  // Ctrl alone: passed on like any key
  EXPECT_EQ(keyState.stopRequest, 0);
  ReleaseKey("Del");
  PressKey("Alt");
  // Logging starts with Ctrl and Alt already down, so the log holds the traffic of this one press.
  SetPortLogging(true);
  PressKey("Del");
  EXPECT_EQ(keyState.stopRequest, 1);
  auto log = TakePortLog();
  int eois = 0;
  // Writing 0x20 to port 0x20 is the interrupt controller's end-of-interrupt; without it further
  // keyboard interrupts stay blocked.
  for (const auto& a : log) eois += a.isWrite && a.port == 0x20 && a.value == 0x20;
  EXPECT_EQ(eois, 2) << "one for the prefix byte by the BIOS, one by the handler for Del";
  EXPECT_TRUE(BufferEmpty());
}

TEST_F(Keyboard, CtrlBreakAndPauseHaveNoEffect) {
  PressKey("Ctrl");
  PressKey("ScrollLock");
  ReleaseKey("ScrollLock");
  ReleaseKey("Ctrl");
  EXPECT_EQ(BreakCount(), 1u) << "the BIOS saw Ctrl-Break and called the empty handler";
  EXPECT_TRUE(BufferEmpty()) << "and its break word is gone";
  PressKey("Pause");  // the next byte of the key's own sequence ends the pause
  // Bit 3 is the BIOS's pause flag; while it is set the BIOS waits in a loop.
  EXPECT_EQ(PeekB(BiosDataSegment, bda::ShiftFlags2) & 0x08, 0);
  EXPECT_EQ(keyState.keyPressed[kEsc], 0);
}

TEST_F(Keyboard, RestoreGivesTheBiosItsKeysBack) {
  RestoreKeyboard();
  PressKey("A");
  EXPECT_FALSE(BufferEmpty());
  EXPECT_EQ(keyState.keyPressed[kA], 0);
  // Puts the handler back so that TearDown has one to remove.
  InstallKeyboard();
}

// The last row is one tick apart and must stay shut: adding 2 to its snapshot in 32 bits would
// wrap to 0 and open the gate.
TEST(KeyGate, OpensTwoTicksAfterTheSnapshotAndAfterMidnight) {
  struct Case {
    uint32_t ticks, snapshot;
    bool open;
  } cases[] = {
      {100, 100, false}, {101, 100, false}, {102, 100, true}, {5000, 100, true},
      {0, 0x1800AF, true},  // the count restarted at midnight
      {0xFFFFFFFFu, 0xFFFFFFFEu, false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyGateOpen(c.ticks, c.snapshot), c.open) << c.ticks << " " << c.snapshot;
}

// A name counts only when attached to its letter: "-t" followed by a separate "A.TXT" gives
// nothing.
TEST(CommandLine, LastOptionWinsAndOnlyLowerCaseCounts) {
  struct Case {
    std::vector<std::string> args;
    std::string text, midi;
  } cases[] = {
      {{}, "", ""},
      {{"-tA.TXT", "-tB.TXT"}, "B.TXT", ""},
      {{"-t"}, "", ""},
      {{"-TA.TXT", "-t", "A.TXT"}, "", ""},
      {{"-msong.mid", "--in=x.wav", "-twords.txt"}, "words.txt", "song.mid"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("zul33")};
    // The pointers borrow from c.args, so the loop must take references; a copy's text would be
    // gone before the calls below.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(OptionFileName(int(argv.size()), argv.data(), 't'), c.text);
    EXPECT_EQ(OptionFileName(int(argv.size()), argv.data(), 'm'), c.midi);
  }
}

// A device that decodes its base port but never answers a reset.
uint8_t SilentBase(uint16_t) { return 0x00; }
// Bit 7 is clear, meaning no byte is waiting, so the answer to a reset never arrives.
uint8_t SilentStatus(uint16_t) { return 0x7F; }

TEST(CardDetection, SkipsEmptyAndSilentPortsWithoutResettingEmptyOnes) {
  MachineOptions o;
  o.sbBase = 0x260;
  o.dspMajor = 4;
  o.dspMinor = 13;
  BootTestMachine(o);
  ClaimPorts(0x240, 1, SilentBase, nullptr);
  ClaimPorts(0x24E, 1, SilentStatus, nullptr);
  SetPortLogging(true);
  ASSERT_TRUE(DetectCard());
  auto log = TakePortLog();
  bool resetAt220 = false, resetAt240 = false;
  for (const auto& a : log) {
    resetAt220 = resetAt220 || (a.isWrite && a.port == 0x226);
    resetAt240 = resetAt240 || (a.isWrite && a.port == 0x246);
  }
  EXPECT_FALSE(resetAt220) << "0x220 reads 0xFF: no reset pulse";
  EXPECT_TRUE(resetAt240) << "the silent device is tried, and given up";
  EXPECT_EQ(soundCard.basePort, 0x260);
  EXPECT_EQ(soundCard.resetPort, 0x266);
  EXPECT_EQ(soundCard.readPort, 0x26A);
  EXPECT_EQ(soundCard.writePort, 0x26C);
  EXPECT_EQ(soundCard.dataAvailPort, 0x26E);
  EXPECT_EQ(soundCard.mixerAddrPort, 0x264);
  EXPECT_EQ(soundCard.mixerDataPort, 0x265);
  EXPECT_EQ(soundCard.dspMinor, 13);
  // A reset through the stored ports brings the DSP's ready byte, so they work together as well as
  // hold the right numbers.
  EXPECT_EQ(DspReset(), 0xAA);
}

TEST(CardDetection, NoCardAnywhere) {
  MachineOptions o;
  o.sbPresent = false;
  BootTestMachine(o);
  EXPECT_FALSE(DetectCard());
  EXPECT_FALSE(soundCard.found);
}

TEST(CardAccess, DirectModeSamplesThroughTheDsp) {
  BootTestMachine();
  ASSERT_TRUE(DetectCard());
  EXPECT_EQ(ReadSample(), 128) << "silence without an input";
  // Started after ReadSample, whose own DSP command would otherwise appear among the written
  // bytes.
  SetPortLogging(true);
  WriteSample(200);
  auto log = TakePortLog();
  std::vector<uint8_t> written;
  for (const auto& a : log)
    if (a.isWrite && a.port == 0x22C) written.push_back(a.value);
  EXPECT_EQ(written, (std::vector<uint8_t>{0x10, 200}));
}

// The bytes the DSP answers with wait in order, the oldest first, 64 at
// most (the newest lost beyond that), and a sample comes behind bytes the
// program has not read yet.
TEST(CardAccess, DspAnswersWaitInOrderAndAFullBufferLosesTheNewest) {
  BootTestMachine();
  ASSERT_TRUE(DetectCard());
  const uint8_t major = soundCard.dspMajor, minor = soundCard.dspMinor;
  auto readAll = [] {
    std::vector<uint8_t> bytes;
    // The limit of 100 is above the 64 the buffer holds, yet ends the loop if the status never
    // clears.
    for (int i = 0; i < 100 && (InPort(0x22E) & 0x80); ++i) bytes.push_back(InPort(0x22A));
    return bytes;
  };
  // A byte left over from detection would shift all the counts below.
  ASSERT_TRUE(readAll().empty());

  OutPort(0x226, 1);
  OutPort(0x226, 0);
  for (int i = 0; i < 40; ++i) OutPort(0x22C, 0xE1);  // 1 + 80 bytes asked for
  // The reset's 0xAA takes one place and leaves 63: 31 major and minor pairs, then a lone major.
  // The other 17 of the 81 bytes are lost.
  std::vector<uint8_t> expected{0xAA};
  while (expected.size() < 64) expected.push_back(expected.size() % 2 ? major : minor);
  EXPECT_EQ(readAll(), expected);
  EXPECT_EQ(InPort(0x22A), 0xFF) << "an empty buffer reads as the empty bus";

  OutPort(0x22C, 0xE1);
  OutPort(0x22C, 0x20);  // the sample is converted at the next status read
  EXPECT_EQ(readAll(), (std::vector<uint8_t>{major, minor, 128}));
  // Reading only the major byte leaves half an answer waiting, which the next command must not
  // discard.
  OutPort(0x22C, 0xE1);
  EXPECT_EQ(InPort(0x22A), major);
  OutPort(0x22C, 0xE1);  // behind the minor byte not yet read
  EXPECT_EQ(readAll(), (std::vector<uint8_t>{minor, major, minor}));
}

}  // namespace
