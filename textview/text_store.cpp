// Text loading: the file is read as plain bytes into lines of at most 254
// characters, one heap block a line. CR LF, a lone LF and a lone CR each end
// one line; a tab becomes eight spaces; every other byte is a character of
// the line.
#include "textview/text_store.h"

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "shell/program_state.h"

TextStore textStore;
uint8_t* codePageTables = nullptr;

namespace {

constexpr int MaxLineLength = 254;
constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t Tab = 0x09;
constexpr uint8_t CtrlZ = 0x1A;
constexpr uint16_t ChunkSize = 4096;

// The open text file, read through a small buffer with one byte of look-ahead.
struct TextReader {
  uint16_t handle;
  uint8_t chunk[ChunkSize];
  uint16_t filled;
  uint16_t pos;
};

TextReader reader;

bool FillChunk() {
  if (reader.pos < reader.filled) return true;
  uint16_t done = 0;
  if (DosRead(reader.handle, reader.chunk, ChunkSize, done) != doserr::Ok) done = 0;
  reader.filled = done;
  reader.pos = 0;
  return done > 0;
}

bool PeekByte(uint8_t& b) {
  if (!FillChunk()) return false;
  b = reader.chunk[reader.pos];
  return true;
}

void SkipByte() { ++reader.pos; }

// Reads one line into `line`; false when the file had no bytes left.
bool ReadLine(uint8_t* line, int& length) {
  length = 0;
  uint8_t b;
  if (!PeekByte(b)) return false;
  while (PeekByte(b)) {
    SkipByte();
    if (b == CarriageReturn) {
      // Only a line feed is dropped after the carriage return; the original
      // dropped any byte there and so ate the next line's first character.
      if (PeekByte(b) && b == LineFeed) SkipByte();
      return true;
    }
    // A lone line feed ends a line too: Unix texts end their lines so.
    if (b == LineFeed) return true;
    // A Ctrl-Z that ends the file is its end mark, not a character.
    uint8_t after;
    if (b == CtrlZ && !PeekByte(after)) return true;
    int copies = b == Tab ? 8 : 1;
    uint8_t c = b == Tab ? ' ' : b;
    for (int i = 0; i < copies && length < MaxLineLength; ++i) line[length++] = c;
  }
  // A last line without a line ending keeps all its characters (the original
  // lost the last one).
  return true;
}

void FreeLines(int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (!textStore.lineText[i] && !textStore.lineLength[i]) continue;  // an empty line stays as it is
    RtFreeMem(textStore.lineText[i]);
    textStore.lineText[i] = nullptr;
    textStore.lineLength[i] = 0;
  }
}

bool StoreLine(int n, const uint8_t* line, int length) {
  textStore.lineLength[n] = uint8_t(length);
  if (uint32_t(length) >= RtMemAvail()) return false;
  auto* block = static_cast<uint8_t*>(RtGetMem(uint32_t(length)));
  if (!block) return false;
  for (int i = 0; i < length; ++i) block[i] = line[i];
  textStore.lineText[n] = block;
  if (length > textStore.longestLine) textStore.longestLine = uint8_t(length);
  return true;
}

// Reads the lines of the open file; false when one did not fit into memory.
bool ReadLines() {
  uint8_t line[MaxLineLength];
  int n = 0, length = 0;
  textStore.longestLine = 1;
  while (n < MaxTextLines && ReadLine(line, length)) {
    if (!StoreLine(n, line, length)) {
      FreeLines(n + 1);
      textLoaded = 0;
      return false;
    }
    ++n;
    textLoaded = 1;
  }
  textStore.lastLine = uint16_t(n - 1);  // 65535 for an empty file
  textStore.topLine = 0;
  textStore.leftColumn = 0;
  return true;
}

// Everything after the last separator; "/" separates on this system too.
void StripDirectory(std::string& name) {
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
}

}  // namespace

void LoadText(std::string& name) {
  FreeLines(MaxTextLines);  // nothing is loaded here; this only guards against a leak
  textLoaded = 0;
  if (name.empty()) {
    name = "No TXT file";
    return;
  }
  uint16_t error = DosOpen(name, dosmode::Read, reader.handle);
  StripDirectory(name);
  if (error != doserr::Ok) {
    name = "TXT file not found";
    return;
  }
  uint32_t size = 0;
  if (DosSeek(reader.handle, 0, 2, size) != doserr::Ok || RtMemAvail() <= size ||
      DosSeek(reader.handle, 0, 0, size) != doserr::Ok) {
    name = "Not enough memory to load TXT file";
    DosClose(reader.handle);
    return;
  }
  reader.filled = reader.pos = 0;
  if (!ReadLines()) name = "Not enough memory to load TXT file";
  DosClose(reader.handle);
}

void FreeText() {
  int last = textStore.lastLine < MaxTextLines ? textStore.lastLine : -1;
  FreeLines(last + 1);
}
