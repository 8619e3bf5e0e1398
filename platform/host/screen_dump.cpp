// Screen dump writer.
#include "platform/host/screen_dump.h"

#include <cstdio>

#include "platform/host/display_font.h"

std::string FormatScreenDump(const uint8_t video[VideoBytes]) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) out += FontGlyphUtf8(video[(row * 80 + col) * 2]);
    out += '\n';
  }
  out += '\n';
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      uint8_t attr = video[(row * 80 + col) * 2 + 1];
      out += hex[attr >> 4];
      out += hex[attr & 15];
    }
    out += '\n';
  }
  return out;
}

bool WriteScreenDump(const std::string& path, const uint8_t video[VideoBytes], std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write screen dump " + path;
    return false;
  }
  std::string text = FormatScreenDump(video);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error = "cannot write screen dump " + path;
  return ok;
}
