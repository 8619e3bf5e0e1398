// The keyboard interrupt handler and the empty Ctrl-Break handler.
#include "console/keyboard.h"

#include "platform/dos/dos_vectors.h"
#include "platform/bios/memory.h"
#include "platform/machine/ports.h"

KeyState keyState;

namespace {

constexpr uint16_t KeyboardData = 0x60;
constexpr uint16_t PicCommand = 0x20;
constexpr uint8_t Eoi = 0x20;
constexpr uint16_t ShiftFlags = 0x17;
constexpr uint16_t ShiftFlags2 = 0x18;
constexpr uint16_t BufferHead = 0x1A;
constexpr uint16_t BufferTail = 0x1C;
constexpr uint8_t CtrlAltHeld = 0x0C;
constexpr uint8_t PauseBit = 0x08;
constexpr uint8_t DelMake = 0x53;

InterruptHandler previousInt09 = nullptr;
InterruptHandler previousInt1B = nullptr;
bool installed = false;

// Bit 7 of the byte tells a release from a press, and the low seven bits number the key: 0x1E sets
// keyDown[0x1E], while 0x9E clears it but leaves keyPressed[0x1E] set until ClearKeyPressed or
// InstallKeyboard.
void KeyboardHandler(Registers& regs) {
  uint8_t b = InPort(KeyboardData);
  keyState.keyDown[b & 0x7F] = b < 0x80 ? 1 : 0;
  if (b < 0x80) {
    keyState.keyPressed[b] = 1;
    keyState.keyEvent = 1;
  } else {
    keyState.keyEvent = 0;
  }
  uint8_t flags2 = PeekB(BiosDataSegment, ShiftFlags2);
  // The BIOS pause loop waits for this bit to drop, so clearing it lets a paused program run on.
  if (flags2 & PauseBit) PokeB(BiosDataSegment, ShiftFlags2, uint8_t(flags2 & ~PauseBit));
  if ((PeekB(BiosDataSegment, ShiftFlags) & CtrlAltHeld) == CtrlAltHeld && b == DelMake) {
    keyState.stopRequest = 1;
    // The previous handler, which would acknowledge the interrupt, is skipped here; without this
    // the controller would hold back further keyboard interrupts.
    OutPort(PicCommand, Eoi);  // the BIOS never sees this Del: no restart
  } else {
    CallInterruptRoutine(previousInt09, regs);
  }
  PokeW(BiosDataSegment, BufferHead, PeekW(BiosDataSegment, BufferTail));
}

void BreakHandler(Registers&) {}

}  // namespace

void ResetKeyFlags() {
  keyState.keyEvent = 0;
  keyState.stopRequest = 0;
}

// Pair each call with RestoreKeyboard: a second call in a row would save KeyboardHandler as its
// own predecessor, and it would then call itself.
void InstallKeyboard() {
  for (int k = 0; k < 128; ++k) {
    keyState.keyDown[k] = 0;
    keyState.keyPressed[k] = 0;
  }
  previousInt09 = DosGetVector(0x09);
  DosSetVector(0x09, KeyboardHandler);
  previousInt1B = DosGetVector(0x1B);
  DosSetVector(0x1B, BreakHandler);
  installed = true;
}

void RestoreKeyboard() {
  DosSetVector(0x09, previousInt09);
  DosSetVector(0x1B, previousInt1B);
  installed = false;
}

bool KeyboardInstalled() { return installed; }

void ClearKeyPressed() {
  for (auto& k : keyState.keyPressed) k = 0;
}
