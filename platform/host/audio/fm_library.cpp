// The synthesis library's three functions the synthesizer calls, defined
// here under their own names (the library's header checks each signature)
// and hidden, so a preloaded library that defines them still comes first.
#include "platform/host/audio/fm_library.h"

#include <atomic>

#include "platform/host/shared_library.h"

extern "C" {
#include <adplug/nukedopl.h>
}

#define ZUL_HIDDEN __attribute__((visibility("hidden")))

namespace {

enum FmSlot { ResetSlot, WriteRegSlot, GenerateSlot, FmSlots };
const char* const fmNames[] = {"OPL3_Reset", "OPL3_WriteReg", "OPL3_Generate"};
void* fmSlots[FmSlots];
SharedLibrary fm{ZUL_FM_LIBRARY, "the FM synthesis library", fmNames, fmSlots, FmSlots};
std::atomic<bool> loaded{false};

// The slot's function; the first call loads the library if nobody did.
template <typename Function>
Function Slot(FmSlot slot) {
  void* address = fmSlots[slot];
  if (!address) address = SharedLibraryFunction(fm, slot);
  return reinterpret_cast<Function>(address);
}

}  // namespace

extern "C" ZUL_HIDDEN void OPL3_Reset(opl3_chip* chip, Bit32u rate) {
  Slot<decltype(&OPL3_Reset)>(ResetSlot)(chip, rate);
}
extern "C" ZUL_HIDDEN void OPL3_WriteReg(opl3_chip* chip, Bit16u reg, Bit8u value) {
  Slot<decltype(&OPL3_WriteReg)>(WriteRegSlot)(chip, reg, value);
}
extern "C" ZUL_HIDDEN void OPL3_Generate(opl3_chip* chip, Bit16s* out) {
  Slot<decltype(&OPL3_Generate)>(GenerateSlot)(chip, out);
}

bool LoadFmLibrary(std::string& error) {
  if (loaded.load(std::memory_order_acquire)) return true;
  if (!LoadSharedLibrary(fm, error)) return false;
  loaded.store(true, std::memory_order_release);
  return true;
}

bool FmLibraryLoaded() { return loaded.load(std::memory_order_acquire); }
