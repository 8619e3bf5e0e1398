// BIOS services of the emulated PC.
#include "platform/bios/bios.h"

#include <atomic>

#include "platform/bios/bios_keyboard.h"
#include "platform/machine/clock.h"
#include "platform/machine/interrupts.h"
#include "platform/bios/memory.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t PicCommand = 0x20;
constexpr uint8_t Eoi = 0x20;

uint8_t windowsMajor = 0;
uint8_t windowsMinor = 0;
void (*videoModeHook)() = nullptr;
void (*tickReadHook)() = nullptr;
void (*timerTickHook)() = nullptr;
uint32_t videoModeSets = 0;

void SendEoi() { OutPort(PicCommand, Eoi); }

// ---- INT 8: timer tick --------------------------------------------------
void Int08(Registers&) {
  uint32_t ticks = PeekD(BiosDataSegment, bda::TickCount) + 1;
  if (ticks >= TicksPerDay) {
    ticks = 0;
    PokeB(BiosDataSegment, bda::MidnightFlag, 1);
  }
  PokeD(BiosDataSegment, bda::TickCount, ticks);
  Registers user;
  Intr(0x1C, user);  // user tick hook; empty unless a program sets it
  SendEoi();
  if (timerTickHook) timerTickHook();
}

// ---- INT 10h: video -------------------------------------------------------
void Int10(Registers& r) {
  switch (r.ah()) {
    case 0x00:  // set mode: text mode 3 clears all 2000 cells to grey blanks
      NoteModeSet();
      for (uint16_t cell = 0; cell < 2000; ++cell) PokeW(VideoSegment, uint16_t(cell * 2), 0x0720);
      PokeB(BiosDataSegment, bda::VideoMode, uint8_t(r.al() & 0x7F));
      PokeW(BiosDataSegment, bda::CursorPos, 0);
      ModeSetDone();  // the clear itself is not a drawing
      ++videoModeSets;
      if (videoModeHook) videoModeHook();
      break;
    case 0x01:  // cursor shape: CH start line, CL end line
      PokeB(BiosDataSegment, bda::CursorStart, uint8_t(r.cx >> 8));
      PokeB(BiosDataSegment, bda::CursorEnd, uint8_t(r.cx));
      break;
    case 0x02:  // cursor position of page 0: DH row, DL column
      PokeB(BiosDataSegment, bda::CursorPos, uint8_t(r.dx));
      PokeB(BiosDataSegment, bda::CursorPos + 1, uint8_t(r.dx >> 8));
      break;
    case 0x03:
      r.dx = uint16_t(PeekB(BiosDataSegment, bda::CursorPos) | (PeekB(BiosDataSegment, bda::CursorPos + 1) << 8));
      r.cx = uint16_t((PeekB(BiosDataSegment, bda::CursorStart) << 8) | PeekB(BiosDataSegment, bda::CursorEnd));
      break;
    case 0x0F:
      r.ax = uint16_t((80 << 8) | PeekB(BiosDataSegment, bda::VideoMode));
      r.bx &= 0x00FF;
      break;
    default:
      break;
  }
}

// ---- INT 16h: keyboard service -------------------------------------------
bool BufferEmpty() {
  return PeekW(BiosDataSegment, bda::BufferHead) == PeekW(BiosDataSegment, bda::BufferTail);
}

uint16_t PopKey() {
  uint16_t head = PeekW(BiosDataSegment, bda::BufferHead);
  uint16_t word = PeekW(BiosDataSegment, head);
  head = uint16_t(head + 2);
  if (head >= PeekW(BiosDataSegment, bda::BufferEnd)) head = PeekW(BiosDataSegment, bda::BufferStart);
  PokeW(BiosDataSegment, bda::BufferHead, head);
  return word;
}

std::atomic<bool> waitingForKey{false};

// The program waits here for a key (its file selector does): the machine
// tells the sound that stops meanwhile from a loop that fell behind.
void WaitWhileEmpty(void*) {
  waitingForKey.store(true, std::memory_order_relaxed);
  while (BufferEmpty()) IdleWait();
  waitingForKey.store(false, std::memory_order_relaxed);
}

// Function 0 and 1 see only the keys of the 84-key keyboard: grey keys lose
// their E0 marker, keys that exist only on the enhanced keyboard are dropped.
bool CompatibleKey(uint16_t& word) {
  uint8_t scan = uint8_t(word >> 8), ascii = uint8_t(word);
  if (scan == 0xE0) word = uint16_t(((ascii == 0x0D || ascii == 0x0A) ? 0x1C00 : 0x3500) | ascii);
  else if (ascii == 0xE0 && scan != 0) word = uint16_t(scan << 8);
  else if (scan > 0x84 || ascii == 0xF0) return false;
  return true;
}

void Int16(Registers& r) {
  bool extended = r.ah() >= 0x10;
  switch (r.ah() & 0x0F) {
    case 0x00:
      for (;;) {
        // The BIOS waits with interrupts enabled, so keys can arrive.
        WithInterruptsEnabled(WaitWhileEmpty, nullptr);
        uint16_t word = PopKey();
        if (extended || CompatibleKey(word)) {
          r.ax = word;
          return;
        }
      }
    case 0x01:
      for (;;) {
        if (BufferEmpty()) {
          r.carry = true;  // ZF set in the real BIOS: nothing waiting
          return;
        }
        uint16_t head = PeekW(BiosDataSegment, bda::BufferHead);
        uint16_t word = PeekW(BiosDataSegment, head);
        if (extended || CompatibleKey(word)) {
          r.ax = word;
          r.carry = false;
          return;
        }
        PopKey();
      }
    case 0x02:
      r.setAl(PeekB(BiosDataSegment, bda::ShiftFlags));
      break;
    default:
      break;
  }
}

// ---- INT 1Ah: time of day ---------------------------------------------------
void Int1A(Registers& r) {
  if (r.ah() != 0x00) return;
  // Read the tick count: CX high word, DX low word, AL the midnight flag,
  // which the read clears.
  uint32_t ticks = PeekD(BiosDataSegment, bda::TickCount);
  r.cx = uint16_t(ticks >> 16);
  r.dx = uint16_t(ticks);
  r.setAl(PeekB(BiosDataSegment, bda::MidnightFlag));
  PokeB(BiosDataSegment, bda::MidnightFlag, 0);
  if (tickReadHook) tickReadHook();
}

// ---- INT 1Bh and INT 2Fh ----------------------------------------------------
void Int1B(Registers&) {}

void Int2F(Registers& r) {
  if (r.ax == 0x1600) {
    r.ax = windowsMajor ? uint16_t((windowsMinor << 8) | windowsMajor) : 0x0000;
  } else if (r.ax == 0x1500) {
    r.bx = 0;  // no CD-ROM extension, no drives
  }
}

}  // namespace

void BiosInit() {
  windowsMajor = windowsMinor = 0;
  videoModeSets = 0;
  PokeW(BiosDataSegment, bda::BufferStart, bda::BufferFirst);
  PokeW(BiosDataSegment, bda::BufferEnd, bda::BufferFirst + 32);
  PokeW(BiosDataSegment, bda::BufferHead, bda::BufferFirst);
  PokeW(BiosDataSegment, bda::BufferTail, bda::BufferFirst);
  PokeB(BiosDataSegment, bda::VideoMode, 3);
  PokeB(BiosDataSegment, bda::KeyboardStatus3, 0x10);  // enhanced keyboard present
  SetVector(0x08, Int08);
  SetVector(0x09, BiosKeyboardInterrupt);
  SetVector(0x10, Int10);
  SetVector(0x16, Int16);
  SetVector(0x1A, Int1A);
  SetVector(0x1B, Int1B);
  SetVector(0x2F, Int2F);
  ResetBreakCount();
}

void SetWindowsEnhancedMode(uint8_t major, uint8_t minor) {
  windowsMajor = major;
  windowsMinor = minor;
}

uint32_t BreakCount() { return BiosBreakCount(); }

void SetVideoModeHook(void (*hook)()) { videoModeHook = hook; }
void SetTickReadHook(void (*hook)()) { tickReadHook = hook; }
void SetTimerTickHook(void (*hook)()) { timerTickHook = hook; }
uint32_t VideoModeSets() { return videoModeSets; }
bool BiosWaitingForKey() { return waitingForKey.load(std::memory_order_relaxed); }
