// The converter's functions the back-ends call, defined here under their own
// names (the library's header checks each signature) and hidden, so the
// library itself and anything preloaded never see them.
#include "platform/host/audio/rate_library.h"

#include <samplerate.h>

#include "platform/host/shared_library.h"

#define ZUL_HIDDEN __attribute__((visibility("hidden")))

namespace {

// One list feeds the enum, the name table and the stubs, so a function has the same index in all
// three. An entry gives name, parameters and arguments; the return type is left out because the
// stub takes it from the header's declaration.
#define ZUL_RATE_FUNCTIONS(X)                                                                            \
  X(src_callback_new, (src_callback_t fn, int type, int channels, int* error, void* data),               \
    (fn, type, channels, error, data))                                                                   \
  X(src_callback_read, (SRC_STATE * state, double ratio, long frames, float* data), (state, ratio, frames, data)) \
  X(src_delete, (SRC_STATE * state), (state))                                                            \
  X(src_new, (int type, int channels, int* error), (type, channels, error))                              \
  X(src_process, (SRC_STATE * state, SRC_DATA * data), (state, data))                                    \
  X(src_strerror, (int error), (error))

#define ZUL_SLOT(name, params, args) name##_slot,
#define ZUL_NAME(name, params, args) #name,
// RateSlots follows the last entry and so is the count: src_callback_new_slot is 0,
// src_strerror_slot is 5, RateSlots is 6.
enum RateSlot { ZUL_RATE_FUNCTIONS(ZUL_SLOT) RateSlots };
const char* const rateNames[] = {ZUL_RATE_FUNCTIONS(ZUL_NAME)};
// Starts all null, being static; a stub takes null as not yet looked up.
void* rateSlots[RateSlots];
SharedLibrary rate{ZUL_RATE_LIBRARY, "the sample-rate converter's library", rateNames, rateSlots, RateSlots};

}  // namespace

// The call through a null pointer sits inside decltype, so it is never run and only yields the
// return type. A filled slot is called directly; an empty one first goes through
// SharedLibraryFunction.
#define ZUL_RATE_STUB(name, params, args)                                                                     \
  extern "C" ZUL_HIDDEN auto name params->decltype((*static_cast<decltype(&name)>(nullptr)) args) {           \
    void* address = rateSlots[name##_slot];                                                                   \
    if (!address) address = SharedLibraryFunction(rate, name##_slot);                                         \
    return reinterpret_cast<decltype(&name)>(address) args;                                                   \
  }
ZUL_RATE_FUNCTIONS(ZUL_RATE_STUB)

bool LoadRateLibrary(std::string& error) { return LoadSharedLibrary(rate, error); }
