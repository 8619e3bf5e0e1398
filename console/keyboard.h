// Keyboard state: the program's own INT 9 handler keeps a picture of the
// keyboard (which keys are held, which were pressed since the last clear),
// passes every byte but Ctrl+Alt+Del on to the BIOS, and keeps the BIOS
// type-ahead buffer empty. INT 1Bh (Ctrl-Break) gets an empty handler.
#pragma once
#include <atomic>
#include <cstdint>

// Key numbers: the scan-code set 1 make codes.
enum KeyNumber : uint8_t {
  kEsc = 1, k1, k2, k3, k4, k5, k6, k7, k8, k9, k0, kMinus, kEquals, kBackspace,
  kTab, kQ, kW, kE, kR, kT, kY, kU, kI, kO, kP, kLBracket, kRBracket, kEnter,
  kCtrl, kA, kS, kD, kF, kG, kH, kJ, kK, kL, kSemicolon, kQuote, kGrave,
  kLShift, kBackslash, kZ, kX, kC, kV, kB, kN, kM, kComma, kPeriod, kSlash,
  kRShift, kPadStar, kAlt, kSpace, kCapsLock,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10,
  kNumLock, kScrollLock, kHome, kUp, kPgUp, kPadMinus, kLeft, kPad5, kRight,
  kPadPlus, kEnd, kDown, kPgDn, kIns, kDel,
  kF11 = 87, kF12 = 88,
};

struct KeyState {
  std::atomic<uint8_t> keyDown[128];
  std::atomic<uint8_t> keyPressed[128];
  std::atomic<uint8_t> stopRequest;
  std::atomic<uint8_t> keyEvent;
};

extern KeyState keyState;

void ResetKeyFlags();
void InstallKeyboard();
void RestoreKeyboard();
void ClearKeyPressed();
// True between InstallKeyboard and RestoreKeyboard.
bool KeyboardInstalled();

inline bool KeyDown(uint8_t key) { return keyState.keyDown[key & 0x7F].load(std::memory_order_relaxed) != 0; }
