// Run-time services of the emulated PC.
#include "platform/dos/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/machine/clock.h"
#include "platform/host/screen/printable.h"

namespace {

uint32_t budget = 0;
uint32_t used = 0;
std::mutex heapLock;

// The heap's blocks; whatever a run left allocated goes back at process exit.
struct Blocks : std::map<void*, uint32_t> {
  ~Blocks() {
    for (auto& [block, size] : *this) std::free(block);
  }
};
Blocks blocks;

// Console text leaves the machine for the host's terminal: names and bytes
// from outside input in it must not reach the terminal as control codes.
void StdoutSink(const std::string& text) {
  std::string shown = Printable(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

void (*consoleSink)(const std::string&) = StdoutSink;

}  // namespace

void RuntimeInit(uint32_t heapBudget) {
  std::lock_guard<std::mutex> guard(heapLock);
  for (auto& [block, size] : blocks) std::free(block);
  blocks.clear();
  budget = heapBudget;
  used = 0;
  consoleSink = StdoutSink;
}

void* RtGetMem(uint32_t size) {
  std::lock_guard<std::mutex> guard(heapLock);
  if (size > budget - used) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  used += size;
  blocks[block] = size;
  return block;
}

void RtFreeMem(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> guard(heapLock);
  auto it = blocks.find(block);
  if (it == blocks.end()) return;
  used -= it->second;
  blocks.erase(it);
  std::free(block);
}

uint32_t RtMemAvail() {
  std::lock_guard<std::mutex> guard(heapLock);
  return budget - used;
}

// The heap here does not fragment, so the largest block is all that is free.
uint32_t RtMaxAvail() { return RtMemAvail(); }

uint32_t RtBlocksInUse() {
  std::lock_guard<std::mutex> guard(heapLock);
  return uint32_t(blocks.size());
}

void RtDelay(uint32_t milliseconds) { DelayNanos(uint64_t(milliseconds) * 1000000ull); }

void RtWrite(const std::string& text) { consoleSink(text); }
void RtWriteLn(const std::string& text) { consoleSink(text + "\n"); }
void RtSetConsoleSink(void (*sink)(const std::string&)) { consoleSink = sink ? sink : StdoutSink; }

void RtHalt(int status) { throw MachineExit{status, ""}; }

void RtRunError(uint16_t code, const char* location) {
  throw MachineExit{code, "Runtime error " + std::to_string(code) + " at " + location + ".\n"};
}
