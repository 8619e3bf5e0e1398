// INT 9 of the BIOS. Tables follow the key words of an AT enhanced BIOS.
#include "platform/bios/bios_keyboard.h"

#include <atomic>

#include "platform/bios/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/interrupts.h"
#include "platform/devices/kbc8042.h"
#include "platform/bios/memory.h"
#include "platform/machine/ports.h"

namespace {

constexpr uint16_t DataPort = 0x60;
constexpr uint8_t RShift = 0x01, LShift = 0x02, CtrlBit = 0x04, AltBit = 0x08;
constexpr uint8_t ScrollOn = 0x10, NumOn = 0x20, CapsOn = 0x40, InsertOn = 0x80;
constexpr uint8_t LCtrl = 0x01, LAlt = 0x02, PauseActive = 0x08;
constexpr uint8_t E1Seen = 0x01, E0Seen = 0x02, RCtrl = 0x04, RAlt = 0x08;

std::atomic<uint32_t> breaks{0};

// Characters of the main block without and with Shift, by make code.
// 0 means the key has no character of its own (handled elsewhere).
constexpr char plainChars[0x3A] = {
    0,   0x1B, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's',
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v',
    'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
constexpr char shiftChars[0x3A] = {
    0,   0x1B, '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,   0,
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,   'A', 'S',
    'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
    'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};
// Keypad 0x47..0x53 with NumLock: the digits and the point.
constexpr char padDigits[13] = {'7', '8', '9', '-', '4', '5', '6', '+', '1', '2', '3', '0', '.'};
// Keypad cursor keys with Ctrl and with Alt (grey keys), 0x47..0x53.
constexpr uint8_t padCtrl[13] = {0x77, 0x8D, 0x84, 0x8E, 0x73, 0x8F, 0x74, 0x90, 0x75, 0x91, 0x76, 0x92, 0x93};
constexpr uint8_t greyAlt[13] = {0x97, 0x98, 0x99, 0x4A, 0x9B, 0x00, 0x9D, 0x4E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};

bool IsLetter(uint8_t code) {
  char c = code < 0x3A ? plainChars[code] : 0;
  return c >= 'a' && c <= 'z';
}

uint16_t FunctionKey(uint8_t code, uint8_t flags) {
  // F1..F10 are 0x3B..0x44, F11 and F12 0x57 and 0x58.
  bool f11 = code >= 0x57;
  uint8_t n = f11 ? uint8_t(code - 0x57) : uint8_t(code - 0x3B);
  if (flags & AltBit) return uint16_t((f11 ? 0x8B + n : 0x68 + n) << 8);
  if (flags & CtrlBit) return uint16_t((f11 ? 0x89 + n : 0x5E + n) << 8);
  if (flags & (LShift | RShift)) return uint16_t((f11 ? 0x87 + n : 0x54 + n) << 8);
  return uint16_t((f11 ? 0x85 + n : code) << 8);
}

uint16_t KeypadKey(uint8_t code, uint8_t flags, bool grey) {
  uint8_t n = uint8_t(code - 0x47);
  bool shifted = (flags & (LShift | RShift)) != 0;
  if (code == 0x4A) return (flags & AltBit) ? 0x4A00 : (flags & CtrlBit) ? 0x8E00 : 0x4A2D;
  if (code == 0x4E) return (flags & AltBit) ? 0x4E00 : (flags & CtrlBit) ? 0x9000 : 0x4E2B;
  if (flags & AltBit) return grey ? uint16_t(greyAlt[n] << 8) : 0;  // Alt+digits compose: not kept
  if (flags & CtrlBit) return uint16_t((padCtrl[n] << 8) | (grey ? 0xE0 : 0x00));
  if (!grey && (((flags & NumOn) != 0) != shifted)) return uint16_t((code << 8) | uint8_t(padDigits[n]));
  if (code == 0x4C) return grey ? 0 : 0x4C00;
  return uint16_t((code << 8) | (grey ? 0xE0 : 0x00));
}

uint16_t MainBlockKey(uint8_t code, uint8_t flags) {
  bool shift = (flags & (LShift | RShift)) != 0;
  bool caps = (flags & CapsOn) != 0 && IsLetter(code);
  if (flags & AltBit) {
    if (code >= 0x02 && code <= 0x0D) return uint16_t((0x76 + code) << 8);  // Alt+1 = 0x78 .. Alt+= = 0x83
    switch (code) {
      case 0x01: return 0x0100;
      case 0x0E: return 0x0E00;
      case 0x0F: return 0xA500;
      case 0x1C: return 0x1C00;
      case 0x39: return 0x3920;
      case 0x37: return 0x3700;
      default: return uint16_t(code << 8);
    }
  }
  if (flags & CtrlBit) {
    if (IsLetter(code)) return uint16_t((code << 8) | (plainChars[code] - 'a' + 1));
    switch (code) {
      case 0x01: return 0x011B;
      case 0x03: return 0x0300;
      case 0x07: return 0x071E;
      case 0x0C: return 0x0C1F;
      case 0x0E: return 0x0E7F;
      case 0x0F: return 0x9400;
      case 0x1A: return 0x1A1B;
      case 0x1B: return 0x1B1D;
      case 0x1C: return 0x1C0A;
      case 0x2B: return 0x2B1C;
      case 0x37: return 0x9600;
      case 0x39: return 0x3920;
      default: return 0;
    }
  }
  char c = (shift != caps) ? shiftChars[code] : plainChars[code];
  if (code == 0x0F && shift) return 0x0F00;
  return c ? uint16_t((code << 8) | uint8_t(c)) : 0;
}

void StoreKey(uint16_t word) {
  uint16_t tail = PeekW(BiosDataSegment, bda::BufferTail);
  uint16_t next = uint16_t(tail + 2);
  if (next >= PeekW(BiosDataSegment, bda::BufferEnd)) next = PeekW(BiosDataSegment, bda::BufferStart);
  if (next == PeekW(BiosDataSegment, bda::BufferHead)) return;  // full: the BIOS beeps and drops it
  PokeW(BiosDataSegment, tail, word);
  PokeW(BiosDataSegment, bda::BufferTail, next);
}

void SetBit(uint16_t offset, uint8_t bit, bool on) {
  uint8_t v = PeekB(BiosDataSegment, offset);
  PokeB(BiosDataSegment, offset, on ? uint8_t(v | bit) : uint8_t(v & ~bit));
}

// The pause loop: the BIOS spins with interrupts enabled until a later
// keyboard interrupt clears the pause bit.
void WaitWhilePaused(void*) {
  int idleRounds = 0;
  while (PeekB(BiosDataSegment, bda::ShiftFlags2) & PauseActive) {
    bool offlineIdle = GetClockMode() == ClockMode::Offline && !HasForegroundEvents();
    if (offlineIdle && ++idleRounds > 4) {
      // Offline with no key left to come: nothing could ever end the pause.
      SetBit(bda::ShiftFlags2, PauseActive, false);
      break;
    }
    if (!KbcDeliverNext()) IdleWait();
  }
}

void CtrlBreak() {
  PokeW(BiosDataSegment, bda::BufferHead, PeekW(BiosDataSegment, bda::BufferStart));
  PokeW(BiosDataSegment, bda::BufferTail, PeekW(BiosDataSegment, bda::BufferStart));
  PokeB(BiosDataSegment, bda::BreakFlag, 0x80);
  breaks.fetch_add(1);
  Registers regs;
  Intr(0x1B, regs);
  StoreKey(0x0000);
}

// Shift, lock and the special combinations; returns true when handled.
bool HandleShiftKeys(uint8_t code, bool make, bool grey) {
  switch (code) {
    case 0x2A: if (!grey) SetBit(bda::ShiftFlags, LShift, make); return true;
    case 0x36: if (!grey) SetBit(bda::ShiftFlags, RShift, make); return true;
    case 0x1D:
      if (grey) SetBit(bda::KeyboardStatus3, RCtrl, make);
      else SetBit(bda::ShiftFlags2, LCtrl, make);
      SetBit(bda::ShiftFlags, CtrlBit,
             (PeekB(BiosDataSegment, bda::KeyboardStatus3) & RCtrl) || (PeekB(BiosDataSegment, bda::ShiftFlags2) & LCtrl));
      return true;
    case 0x38:
      if (grey) SetBit(bda::KeyboardStatus3, RAlt, make);
      else SetBit(bda::ShiftFlags2, LAlt, make);
      SetBit(bda::ShiftFlags, AltBit,
             (PeekB(BiosDataSegment, bda::KeyboardStatus3) & RAlt) || (PeekB(BiosDataSegment, bda::ShiftFlags2) & LAlt));
      return true;
    default:
      return false;
  }
}

bool HandleLockKeys(uint8_t code, bool make, bool grey, uint8_t flags) {
  uint8_t heldBit = 0, toggleBit = 0;
  switch (code) {
    case 0x3A: heldBit = 0x40; toggleBit = CapsOn; break;
    case 0x45: heldBit = 0x20; toggleBit = NumOn; break;
    case 0x46: heldBit = 0x10; toggleBit = ScrollOn; break;
    case 0x52:
      if (grey || !(flags & NumOn) != !(flags & (LShift | RShift))) { heldBit = 0x80; toggleBit = InsertOn; break; }
      return false;
    default: return false;
  }
  if (code == 0x46 && make && (flags & CtrlBit)) {  // Ctrl+ScrollLock and Ctrl+Pause: Break
    CtrlBreak();
    return true;
  }
  if (code == 0x45 && make && (flags & CtrlBit) && !grey) {  // Ctrl+NumLock: pause
    SetBit(bda::ShiftFlags2, PauseActive, true);
    return true;
  }
  uint8_t held = PeekB(BiosDataSegment, bda::ShiftFlags2);
  if (make && !(held & heldBit)) PokeB(BiosDataSegment, bda::ShiftFlags, uint8_t(flags ^ toggleBit));
  SetBit(bda::ShiftFlags2, heldBit, make);
  if (code == 0x52 && make) StoreKey(BiosKeyWord(code, flags, grey));
  return true;
}

}  // namespace

uint16_t BiosKeyWord(uint8_t code, uint8_t flags, bool grey) {
  if ((code >= 0x3B && code <= 0x44) || code == 0x57 || code == 0x58) return FunctionKey(code, flags);
  if (code >= 0x47 && code <= 0x53) return KeypadKey(code, flags, grey);
  if (grey && code == 0x1C) return (flags & AltBit) ? 0xA600 : (flags & CtrlBit) ? 0xE00A : 0xE00D;
  if (grey && code == 0x35) return (flags & AltBit) ? 0xA400 : (flags & CtrlBit) ? 0x9500 : 0xE02F;
  if (code < 0x3A) return MainBlockKey(code, flags);
  return 0;
}

void BiosKeyboardInterrupt(Registers&) {
  uint8_t byte = InPort(DataPort);
  uint8_t status3 = PeekB(BiosDataSegment, bda::KeyboardStatus3);
  if (byte == 0xE0 || byte == 0xE1) {
    SetBit(bda::KeyboardStatus3, byte == 0xE0 ? E0Seen : E1Seen, true);
    OutPort(0x20, 0x20);
    return;
  }
  bool grey = (status3 & E0Seen) != 0;
  bool pauseSequence = (status3 & E1Seen) != 0;
  SetBit(bda::KeyboardStatus3, E0Seen | E1Seen, false);
  uint8_t code = byte & 0x7F;
  bool make = byte < 0x80;
  uint8_t flags = PeekB(BiosDataSegment, bda::ShiftFlags);

  if ((PeekB(BiosDataSegment, bda::ShiftFlags2) & PauseActive) && make && !pauseSequence) {
    // A key pressed during a pause ends it and is swallowed.
    SetBit(bda::ShiftFlags2, PauseActive, false);
  } else if (pauseSequence) {
    // E1 1D 45 (E1 9D C5): the 1D keeps the sequence going, 45 pauses.
    if (code == 0x1D) SetBit(bda::KeyboardStatus3, E1Seen, true);
    else if (code == 0x45 && make) SetBit(bda::ShiftFlags2, PauseActive, true);
  } else if (grey && (code == 0x2A || code == 0x36)) {
    // fake shifts around grey keys: ignored
  } else if (HandleShiftKeys(code, make, grey)) {
  } else if (HandleLockKeys(code, make, grey, flags)) {
  } else if (make) {
    if (code == 0x53 && (flags & CtrlBit) && (flags & AltBit)) {
      // Ctrl+Alt+Del: a PC restarts here; this machine keeps running.
    } else if (grey && code == 0x37) {
      // Print Screen: no printer on this machine.
    } else if (uint16_t word = BiosKeyWord(code, flags, grey)) {
      StoreKey(word);
    }
  }
  OutPort(0x20, 0x20);

  bool pausedNow = PeekB(BiosDataSegment, bda::ShiftFlags2) & PauseActive;
  if (pausedNow && make && (code == 0x45 || code == 0x46 || pauseSequence)) WithInterruptsEnabled(WaitWhilePaused, nullptr);
}

void ResetBreakCount() { breaks = 0; }
uint32_t BiosBreakCount() { return breaks.load(); }
