// Screen dump writer.
#include "platform/host/screen/screen_dump.h"

#include "platform/host/screen/display_font.h"
#include "platform/host/files/host_files.h"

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

// Through a temporary file renamed into place: a dump that cannot be
// written whole leaves the old file as it was.
bool WriteScreenDump(const std::string& path, const uint8_t video[VideoBytes], std::string& error) {
  std::string text = FormatScreenDump(video);
  if (ReplaceWholeFile(path, text.data(), text.size(), error)) return true;
  error = "cannot write screen dump " + path;
  return false;
}
