// Screen dump writer.
#include "platform/host/screen_dump.h"

#include <unistd.h>

#include <cerrno>

#include "platform/host/display_font.h"
#include "platform/host/host_files.h"

// Turns the video memory into text and stores it through a replacement file. The text is built
// whole in memory, written in a loop that accepts partial writes, and committed only when every
// byte went out.
std::string FormatScreenDump(const uint8_t video[VideoBytes]) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (int row = 0; row < 25; ++row) {
    // A cell is two bytes, the character first: row 1, column 2 has its character at 164 and its
    // attribute at 165.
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
  FileReplacement file;
  if (!BeginReplacement(path, file, error)) {
    error = "cannot write screen dump " + path;
    return false;
  }
  std::string text = FormatScreenDump(video);
  size_t put = 0;
  while (put < text.size()) {
    ssize_t n = ::write(file.fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    // A zero return also ends the loop, which would otherwise spin without progress; the short
    // count then leads to the discard below.
    if (n <= 0) break;
    put += size_t(n);
  }
  if (put != text.size() || !CommitReplacement(file)) {
    DiscardReplacement(file);
    error = "cannot write screen dump " + path;
    return false;
  }
  return true;
}
