// Escaping of control bytes for the host's terminal.
#include "platform/host/screen/printable.h"

namespace {

// Makes text fit for the terminal by copying it with control and undecodable bytes spelled as
// \xHH. Printable walks the input, Utf8Length measures each multi-byte sequence, and Escape writes
// two hex digits per byte.
void Escape(std::string& out, unsigned char b) {
  static const char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[b >> 4];
  out += hex[b & 15];
}

// Length of the well-formed UTF-8 sequence at text[i] (0 when there is none).
size_t Utf8Length(std::string_view text, size_t i) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) Escape(out, b);
      else out += char(b);
      ++i;
      continue;
    }
    size_t n = Utf8Length(text, i);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F: C2 9B becomes \xC2\x9B, while C2 A0 passes.
    bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n == 0 || c1) {
      for (size_t k = 0; k < (c1 ? 2 : 1); ++k) Escape(out, static_cast<unsigned char>(text[i + k]));
      // Only one byte is skipped after a bad lead, so E2 41 gives \xE2 and then a plain A.
      i += c1 ? 2 : 1;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}
