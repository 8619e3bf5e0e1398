// INT 21h functions 35h and 25h: get and set an interrupt vector.
#pragma once
#include "platform/machine/interrupts.h"

inline InterruptHandler DosGetVector(uint8_t number) { return GetVector(number); }
inline void DosSetVector(uint8_t number, InterruptHandler handler) { SetVector(number, handler); }
