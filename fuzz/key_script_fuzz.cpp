// Key scripts are read from a user's file: any bytes must parse or be
// refused with a message, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/keys/keys_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptedBytes> events;
  std::string error;
  if (!ParseKeyScript(text, events, error) && error.empty()) __builtin_trap();
  return 0;
}
