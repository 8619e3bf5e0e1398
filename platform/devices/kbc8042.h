// 8042 keyboard controller: the keyboard's scan-code set 1 bytes arrive at
// port 0x60, one IRQ 1 for each byte; port 0x64 bit 0 says a byte waits.
// Bytes queue inside the controller and go out one interrupt at a time.
#pragma once
#include <cstddef>
#include <cstdint>

void Kbc8042Init();
// Called by the keyboard back-ends (script, terminal) for each byte the
// keyboard sends. Delivers it (and any queued before it) unless a delivery
// is already under way, which then picks it up.
void KbcSendByte(uint8_t scanByte);
// The bytes of one key event, queued together before the first goes out,
// so a handler that waits (the BIOS pause) finds the rest in the queue.
void KbcSendBytes(const uint8_t* bytes, size_t count);
// Delivers the next queued byte, if any, from inside a waiting handler
// (the BIOS pause loop). Returns false when nothing was queued.
bool KbcDeliverNext();
