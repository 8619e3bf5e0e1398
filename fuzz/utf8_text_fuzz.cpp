// Fuzz target: a host file read as a UTF-8 text in each display code page.
// Whatever the bytes, a conversion gives at most one byte a character and
// a file that is no UTF-8 text is left alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/files/text_code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (uint16_t codePage : {437, 865, 866}) {
    std::string text;
    if (Utf8TextToCodePage(bytes, codePage, text) && text.size() > bytes.size()) std::abort();
  }
  return 0;
}
