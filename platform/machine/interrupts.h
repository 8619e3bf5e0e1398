// Interrupt vectors and the interrupt lock.
//
// A vector holds a handler function; the 256 vectors of the real-mode
// table are kept here. Every handler runs under one interrupt lock, the
// "interrupts disabled" of the original: handlers never overlap, and a
// handler may call another (chaining) on the same thread. The lock is held
// by one thread at a time and may be taken again by that thread.
#pragma once
#include <cstdint>

// The registers a software interrupt passes (the Intr() of a DOS compiler).
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;
  uint8_t al() const { return uint8_t(ax); }
  uint8_t ah() const { return uint8_t(ax >> 8); }
  void setAl(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
  void setAh(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
};

using InterruptHandler = void (*)(Registers& regs);

InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);  // takes the lock
// Called by SetVector with the new vector before it takes the lock (the
// main loop's priority follows who has the keyboard); nullptr for none.
using VectorChangeHook = void (*)(uint8_t number, InterruptHandler handler);
void SetVectorChangeHook(VectorChangeHook hook);
// Called under the lock after every SetVector (the key sender learns who
// has the keyboard); nullptr for none.
void SetVectorHook(void (*hook)(uint8_t number));
void ClearVectors();

// Software interrupt: runs the handler that the vector holds, under the lock.
void Intr(uint8_t number, Registers& regs);
// Calls a saved handler as an interrupt routine (flags pushed, far call).
void CallInterruptRoutine(InterruptHandler handler, Registers& regs);

// The interrupt lock. Re-entrant on the owning thread.
void LockInterrupts();
void UnlockInterrupts();
// Gives the lock up completely while fn runs ("sti" inside a handler that
// waits), then takes it back at the same depth.
void WithInterruptsEnabled(void (*fn)(void* ctx), void* ctx);
// The same in two halves, for a wait that may resume on another thread (the
// lock belongs to a thread): gives the lock up, returning the depth held
// here, and takes it back to that depth on the thread that runs on.
int ReleaseInterruptsHere();
void RetakeInterruptsHere(int depth);

class InterruptGuard {
 public:
  InterruptGuard() { LockInterrupts(); }
  ~InterruptGuard() { UnlockInterrupts(); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};
