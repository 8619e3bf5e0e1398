// The run-time library's services: heap under a budget, a calibrated
// millisecond delay, console text, the run-time error and the exit.
#pragma once
#include <cstdint>
#include <string>

// Thrown to end the program: an orderly exit or a run-time error. The
// machine catches it, gives the terminal back and then prints `report`.
struct MachineExit {
  int status;
  std::string report;
};

void RuntimeInit(uint32_t heapBudget);

// Heap blocks; nullptr when the budget has no room.
void* RtGetMem(uint32_t size);
void RtFreeMem(void* block);
uint32_t RtMemAvail();  // total free bytes
uint32_t RtMaxAvail();  // largest block that can be allocated now
uint32_t RtBlocksInUse();

void RtDelay(uint32_t milliseconds);

// Console text (standard output before and after the full-screen console).
void RtWrite(const std::string& text);
void RtWriteLn(const std::string& text = "");
// Where console text goes; the terminal back-end redirects it.
void RtSetConsoleSink(void (*sink)(const std::string& text));

[[noreturn]] void RtHalt(int status);
// "Runtime error N at LOCATION." after the terminal is back; exit status N.
[[noreturn]] void RtRunError(uint16_t code, const char* location);
