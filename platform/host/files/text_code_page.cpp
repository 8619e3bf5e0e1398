// UTF-8 to a DOS code page with iconv, and an in-memory file that holds it.
#include "platform/host/files/text_code_page.h"

#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr uint64_t MaxTextBytes = 16u << 20;

// The length of the UTF-8 sequence at `s`, 0 when it is not a valid one
// (overlong forms, surrogates and values beyond U+10FFFF included).
size_t SequenceLength(const unsigned char* s, size_t left) {
  unsigned char c = s[0];
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;
  if (n == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && s[1] < 0x90) || c > 0xF4 || (c == 0xF4 && s[1] >= 0x90))) return 0;
  return n;
}

bool IsTextControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1A; }

// Valid UTF-8 text with at least one character beyond ASCII.
bool IsUtf8Text(const std::string& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  bool beyondAscii = false;
  for (size_t i = 0; i < bytes.size();) {
    if (s[i] < 0x20 && !IsTextControl(s[i])) return false;
    if (s[i] == 0x7F) return false;
    size_t n = SequenceLength(s + i, bytes.size() - i);
    if (n == 0) return false;
    beyondAscii |= n > 1;
    i += n;
  }
  return beyondAscii;
}

const char* IconvName(uint16_t codePage) {
  switch (codePage) {
    case 437: return "CP437";
    case 865: return "CP865";
    case 866: return "CP866";
    default: return nullptr;
  }
}

}  // namespace

bool Utf8TextToCodePage(const std::string& bytes, uint16_t codePage, std::string& text) {
  const char* name = IconvName(codePage);
  if (!name || !IsUtf8Text(bytes)) return false;
  iconv_t cd = ::iconv_open(name, "UTF-8");
  if (cd == iconv_t(-1)) return false;
  text.clear();
  text.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // One character at a time: one the code page lacks becomes "?".
  for (size_t i = 0; i < bytes.size();) {
    size_t n = SequenceLength(s + i, bytes.size() - i);
    char* in = const_cast<char*>(bytes.data() + i);
    size_t inLeft = n;
    char out[8];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (::iconv(cd, &in, &inLeft, &outPtr, &outLeft) == size_t(-1)) {
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      text += '?';
    } else {
      text.append(out, size_t(outPtr - out));
    }
    i += n;
  }
  ::iconv_close(cd);
  return true;
}

int OpenAsCodePageText(int fd, uint16_t codePage) {
  struct stat st;
  if (!IconvName(codePage) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > MaxTextBytes)
    return -1;
  std::string bytes(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A binary file is told at its first control byte: no need to read on.
    for (ssize_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(bytes[got + size_t(i)]);
      if ((c < 0x20 && !IsTextControl(c)) || c == 0x7F) return -1;
    }
    got += size_t(n);
  }
  bytes.resize(got);
  std::string text;
  if (!Utf8TextToCodePage(bytes, codePage, text)) return -1;
  int memory = ::memfd_create("zul-text", MFD_CLOEXEC);
  if (memory < 0) return -1;
  size_t put = 0;
  while (put < text.size()) {
    ssize_t n = ::write(memory, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(memory);
      return -1;
    }
    put += size_t(n);
  }
  ::lseek(memory, 0, SEEK_SET);
  return memory;
}
