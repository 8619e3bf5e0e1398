// Key scripts are read from a user's file: any bytes must parse or be
// refused with a message, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/keys/keys_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptEvent> events;
  std::string error;
  if (!ParseKeyScript(text, events, error)) {
    if (error.rfind("line ", 0) != 0 || error.size() > 200) __builtin_trap();  // a short message naming the line
    return 0;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0 && events[i].atNanos < events[i - 1].atNanos) __builtin_trap();
    if (events[i].count == 0 || events[i].count > MaxChordKeys) __builtin_trap();
  }
  return 0;
}
