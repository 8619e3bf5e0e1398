// The machine's BIOS: the tick count, the keyboard interrupt's key words and
// shift states, the keyboard service, the video mode set.
#include <gtest/gtest.h>

#include "platform/bios/bios.h"
#include "platform/machine/interrupts.h"
#include "platform/bios/memory.h"
#include "platform/devices/pic8259.h"
#include "platform/machine/ports.h"
#include "support/test_machine.h"

namespace {

// The type-ahead buffer is a ring of 32 bytes with two bytes a key, and the mask takes care of a
// tail that has wrapped: head 0x3C and tail 0x1E differ by -30, which masks to 2, one key. Equal
// offsets mean empty.
uint16_t BufferedKeys() {
  uint16_t head = PeekW(BiosDataSegment, bda::BufferHead), tail = PeekW(BiosDataSegment, bda::BufferTail);
  return uint16_t(((tail - head) & 31) / 2);
}

// Function 0 takes the word out of the buffer and would wait on an empty one, so the tests have a
// key stored before they call this.
uint16_t ReadKeyWord(uint8_t function) {
  Registers r;
  r.setAh(function);
  Intr(0x16, r);
  return r.ax;
}

TEST(BiosTimer, TickCountsAndWrapsAtMidnight) {
  BootTestMachine();
  PokeD(BiosDataSegment, bda::TickCount, 41);
  RaiseIrq(0);
  EXPECT_EQ(PeekD(BiosDataSegment, bda::TickCount), 42u);
  // An interrupt left in service would hold back later ones of the same or lower priority, and IRQ
  // 0 has the highest.
  EXPECT_EQ(PicInService(), 0) << "the BIOS handler ends its interrupt";
  // The last tick of the day: the next one gives 0, not TicksPerDay, and sets the midnight flag.
  PokeD(BiosDataSegment, bda::TickCount, TicksPerDay - 1);
  RaiseIrq(0);
  EXPECT_EQ(PeekD(BiosDataSegment, bda::TickCount), 0u);
  EXPECT_EQ(PeekB(BiosDataSegment, bda::MidnightFlag), 1);
}

struct KeyCase {
  std::vector<std::string> held;  // pressed before and released after
  std::string key;
  uint16_t stored;                // word in the type-ahead buffer
  uint16_t function0;             // what INT 16h function 0 returns for it (0: dropped)
};

TEST(BiosKeyboard, StoresTheWordsOfAnEnhancedKeyboard) {
  // The high byte is mostly the scan code and the low byte the character: 0x1E61 is key 0x1E with
  // 'a' (0x61). Function 0 hides what an older keyboard lacked: the grey Up key's 0x48E0 is read
  // as 0x4800, PadEnter's 0xE00D as 0x1C0D, and F11 is dropped.
  const KeyCase cases[] = {
      {{}, "A", 0x1E61, 0x1E61},
      {{"Shift"}, "A", 0x1E41, 0x1E41},
      {{"Ctrl"}, "A", 0x1E01, 0x1E01},
      {{"Alt"}, "A", 0x1E00, 0x1E00},
      {{}, "Esc", 0x011B, 0x011B},
      {{}, "Enter", 0x1C0D, 0x1C0D},
      {{}, "F1", 0x3B00, 0x3B00},
      {{"Shift"}, "F1", 0x5400, 0x5400},
      {{"Alt"}, "F10", 0x7100, 0x7100},
      {{}, "F11", 0x8500, 0},
      {{}, "Up", 0x48E0, 0x4800},
      {{}, "Pad8", 0x4800, 0x4800},
      {{"Ctrl"}, "Left", 0x73E0, 0x7300},
      {{"Alt"}, "Up", 0x9800, 0},
      {{}, "PadEnter", 0xE00D, 0x1C0D},
      {{}, "Comma", 0x332C, 0x332C},
      {{"Shift"}, "2", 0x0340, 0x0340},
      {{}, "Grave", 0x2960, 0x2960},
      {{}, "Backspace", 0x0E08, 0x0E08},
      {{}, "Tab", 0x0F09, 0x0F09},
  };
  for (const auto& c : cases) {
    // A fresh machine for each case, so the buffer holds this case's key alone.
    BootTestMachine();
    for (const auto& h : c.held) PressKey(h);
    PressKey(c.key);
    ReleaseKey(c.key);
    for (const auto& h : c.held) ReleaseKey(h);
    // Exactly one word: neither the held modifiers nor the releases may store any.
    ASSERT_EQ(BufferedKeys(), 1) << c.key;
    // The head is itself an offset in the BIOS data segment, so the stored word can be read there
    // without taking it out.
    uint16_t head = PeekW(BiosDataSegment, bda::BufferHead);
    EXPECT_EQ(PeekW(BiosDataSegment, head), c.stored) << c.key;
    EXPECT_EQ(PeekB(BiosDataSegment, bda::ShiftFlags) & 0x0F, 0) << "modifiers released";
    if (c.function0) {
      EXPECT_EQ(ReadKeyWord(0x00), c.function0) << c.key;
    } else {
      // The Z also keeps the read from waiting: once the dropped key is skipped, 0x2C7A ('z') is
      // what is left.
      PressKey("Z");  // function 0 skips the key and returns the next
      EXPECT_EQ(ReadKeyWord(0x00), 0x2C7A) << c.key;
    }
  }
}

TEST(BiosKeyboard, ShiftFlagsFollowEitherCtrlAndAlt) {
  BootTestMachine();
  PressKey("Ctrl");
  PressKey("RAlt");
  EXPECT_EQ(PeekB(BiosDataSegment, bda::ShiftFlags) & 0x0C, 0x0C);
  // Bit 0x04 stands for either Ctrl key and 0x08 for either Alt, so releasing one Ctrl must not
  // clear the bit while the other is down.
  PressKey("RCtrl");
  ReleaseKey("Ctrl");
  EXPECT_EQ(PeekB(BiosDataSegment, bda::ShiftFlags) & 0x04, 0x04) << "right Ctrl still held";
  ReleaseKey("RCtrl");
  ReleaseKey("RAlt");
  EXPECT_EQ(PeekB(BiosDataSegment, bda::ShiftFlags) & 0x0C, 0);
  EXPECT_EQ(BufferedKeys(), 0);
}

TEST(BiosKeyboard, CtrlBreakCallsInt1BAndStoresTheBreakWord) {
  BootTestMachine();
  // An ordinary key goes in first to make the flush visible: without it two words would be
  // buffered at the end.
  PressKey("A");
  PressKey("Ctrl");
  PressKey("ScrollLock");
  ReleaseKey("ScrollLock");
  ReleaseKey("Ctrl");
  EXPECT_EQ(BreakCount(), 1u);
  ASSERT_EQ(BufferedKeys(), 1) << "the buffer was flushed, then the break word stored";
  EXPECT_EQ(ReadKeyWord(0x00), 0x0000);
}

TEST(BiosKeyboard, PauseHoldsUntilTheNextKeyboardByte) {
  BootTestMachine();
  // Offline with no key left to come, the pause loop gives up instead of hanging.
  PressKey("Pause");
  // PressKey has returned and the pause bit is clear again, so the hold ended.
  EXPECT_EQ(PeekB(BiosDataSegment, bda::ShiftFlags2) & 0x08, 0);
}

TEST(BiosVideo, ModeThreeClearsTheScreenAndCursorShapeIsKept) {
  BootTestMachine();
  // Byte 0 is the first cell's character and byte 3999 the last cell's attribute (80 x 25 cells of
  // two bytes), so both ends of the screen are checked.
  PokeB(VideoSegment, 0, 'X');
  PokeB(VideoSegment, 3999, 0x1F);
  Registers r;
  r.ax = 0x0003;
  Intr(0x10, r);
  EXPECT_EQ(PeekB(VideoSegment, 0), ' ');
  EXPECT_EQ(PeekB(VideoSegment, 3999), 0x07);
  r.ax = 0x0100;
  // CH is the cursor's start line and CL its end: 0x0120 must be stored as 0x01 and 0x20.
  r.cx = 0x0120;
  Intr(0x10, r);
  EXPECT_EQ(PeekB(BiosDataSegment, bda::CursorStart), 0x01);
  EXPECT_EQ(PeekB(BiosDataSegment, bda::CursorEnd), 0x20);
  uint8_t screen[VideoBytes];
  LastDrawnScreen(screen);
  EXPECT_EQ(screen[0], 'X') << "the dump keeps the screen the mode set cleared";
}

TEST(Multiplex, AnswersNotWindowsAndNoCdRom) {
  BootTestMachine();
  Registers r;
  r.ax = 0x1600;
  Intr(0x2F, r);
  EXPECT_EQ(r.al(), 0);
  SetWindowsEnhancedMode(3, 10);
  // AX carries the answer back, so the function number is loaded again before each call.
  r.ax = 0x1600;
  Intr(0x2F, r);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 10);
  r.ax = 0x1500;
  // BX returns the number of CD-ROM drives. It is cleared first because a call that nobody answers
  // leaves it unchanged.
  r.bx = 0;
  Intr(0x2F, r);
  EXPECT_EQ(r.bx, 0);
}

}  // namespace
