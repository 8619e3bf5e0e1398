// The 8259 interrupt controller: IRQ 0 to 7 become INT 8 to 0Fh. An IRQ is
// delivered at once unless one of equal or higher priority is in service;
// then it waits until the end-of-interrupt command (0x20 to port 0x20).
#pragma once
#include <cstdint>

void Pic8259Init();
void RaiseIrq(uint8_t irq);
uint8_t PicInService();  // in-service register, for tests
