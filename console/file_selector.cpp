// The file selector dialog: a double-line frame over the screen, the list of
// drives, directories and files in 13-cell slots, a selection bar moved with
// the cursor keys, and the full path of the chosen file as its result.
#include "console/file_selector.h"

#include "platform/dos/dos.h"
#include "platform/dos/dos_find.h"
#include "platform/machine/interrupts.h"
#include "platform/bios/memory.h"

FileList fileList;
std::string startDir;
uint8_t pageStart = 1;
uint8_t selected = 1;
uint8_t lastKey = 0;
uint8_t textAttr = 7;

namespace {

constexpr int SlotWidth = 13;
constexpr int EntryWidth = 14;
constexpr size_t MaskLength = 14;
constexpr size_t MaxPathLength = 255;
constexpr uint16_t DirectoryBit = dosattr::Directory;

constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEsc = 27;
constexpr uint8_t KeyF1 = 59;
constexpr uint8_t KeyF10 = 68;
constexpr uint8_t KeyUp = 72;
constexpr uint8_t KeyDown = 80;
constexpr uint8_t KeyRight = 77;
constexpr uint8_t KeyLeft = 75;

// Frame characters: corners, edges (code page 437 double lines).
constexpr uint8_t TopLeft = 0xC9, Horizontal = 0xCD, TopRight = 0xBB;
constexpr uint8_t Vertical = 0xBA, BottomLeft = 0xC8, BottomRight = 0xBC;

// The geometry and colours of the open dialog.
struct DialogLayout {
  int left, top, right, bottom;
  int columns, rows, pageSize;
  uint8_t color, selColor;
};

DialogLayout layout;

void SetLayout(int left, int top, int right, int bottom, uint8_t color, uint8_t selColor) {
  if (right - left < 16) right = left + 16;
  // A frame needs one row of slots; the original did not check this.
  if (bottom < top + 2) bottom = top + 2;
  layout = DialogLayout{left, top, right, bottom, (right - left - 2) / SlotWidth, bottom - top - 1, 0,
                        color, selColor};
  layout.pageSize = layout.columns * layout.rows;
}

// One cell of the linear text buffer; cells past its end are not written.
void PutCell(int column, int row, uint8_t ch, uint8_t attribute) {
  int offset = 160 * row + 2 * column;
  if (offset < 0 || offset + 1 >= VideoBytes) return;
  PokeB(VideoSegment, uint16_t(offset), ch);
  PokeB(VideoSegment, uint16_t(offset + 1), attribute);
}

// The console's cursor, given in 1-based coordinates.
void GotoXY(int x, int y) {
  if (x < 1 || x > 80 || y < 1 || y > 25) return;
  Registers r;
  r.setAh(0x02);
  r.bx = 0;
  r.dx = uint16_t(((y - 1) << 8) | (x - 1));
  Intr(0x10, r);
}

int SlotColumn(int slot) { return layout.left + 2 + SlotWidth * (slot % layout.columns); }
int SlotRow(int slot) { return layout.top + 1 + slot / layout.columns; }

void WriteEntry(int slot, const std::string& text) {
  int x = SlotColumn(slot), y = SlotRow(slot);
  for (size_t i = 0; i < text.size(); ++i) PutCell(x + int(i), y, uint8_t(text[i]), layout.color);
  GotoXY(x, y);
}

void DrawFrameRow(int row, uint8_t first, uint8_t middle, uint8_t last) {
  PutCell(layout.left, row, first, layout.color);
  for (int x = layout.left + 1; x < layout.right; ++x) PutCell(x, row, middle, layout.color);
  PutCell(layout.right, row, last, layout.color);
}

void DrawFrame() {
  DrawFrameRow(layout.top, TopLeft, Horizontal, TopRight);
  for (int y = layout.top + 1; y < layout.bottom; ++y) DrawFrameRow(y, Vertical, ' ', Vertical);
  DrawFrameRow(layout.bottom, BottomLeft, Horizontal, BottomRight);
}

void DrawFirstPage() {
  int last = fileList.count < layout.pageSize ? fileList.count : layout.pageSize;
  for (int k = 1; k <= last; ++k) WriteEntry(k - 1, fileList.entries[k]);
}

// The directory part of a full path: everything before its last backslash.
// A file in a root keeps the backslash ("C:\"), so that changing to the part
// enters that root; the original cut it to "C:", which only selects the drive.
std::string DirectoryPart(const std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return "";
  std::string dir = path.substr(0, cut);
  if (dir.size() == 2 && dir[1] == ':') dir += '\\';
  return dir;
}

// Change of directory; a name that is only a drive letter and a colon selects
// that drive. A change that fails leaves everything as it was.
void ChangeDirectory(const std::string& name) {
  bool hasDrive = name.size() >= 2 && name[1] == ':';
  uint8_t drive = hasDrive ? uint8_t((name[0] & ~0x20) - 'A') : 0;
  if (hasDrive && !DriveExists(uint8_t(drive + 1))) return;
  if (name.size() == 2 && hasDrive) {
    DosSetDrive(drive);
    return;
  }
  if (DosChangeDir(name) != doserr::Ok) return;
  if (hasDrive) DosSetDrive(drive);
}

bool Append(const std::string& entry) {
  // The list holds 254 entries; the listing stops at the limit.
  if (fileList.count >= MaxFileEntries) return false;
  fileList.entries[++fileList.count] = entry;
  return true;
}

void ListDirectories() {
  DosSearchRec rec;
  uint16_t error = DosFindFirst("*.*", DirectoryBit, rec);
  // Only the single-dot entry is dropped: a root has none, and dropping its
  // first entry blindly (as the original did) could hide a directory.
  for (; error == doserr::Ok; error = DosFindNext(rec)) {
    std::string name = rec.name;
    if (!(rec.attr & DirectoryBit) || name == ".") continue;
    if (!Append("<" + name + ">")) break;
    ++fileList.dirCount;
  }
}

void ListFiles(const std::string& mask, uint16_t fileBits) {
  DosSearchRec rec;
  uint16_t error = DosFindFirst(mask.substr(0, MaskLength), fileBits, rec);
  for (; error == doserr::Ok; error = DosFindNext(rec)) {
    if (!(rec.attr & fileBits)) continue;
    if (!Append(rec.name)) break;
  }
}

uint8_t ReadKeyCode() {
  Registers r;
  r.setAh(0x00);
  Intr(0x16, r);
  // An extended key gives character 0; its scan code is the key's code.
  return r.al() != 0 ? r.al() : r.ah();
}

bool IsChoosing(uint8_t code) { return code == KeyEnter || (code >= KeyF1 && code < KeyF10); }

void TurnForward() {
  if (pageStart + layout.pageSize <= fileList.count) DrawPage(uint8_t(pageStart + layout.pageSize));
}

void TurnBack() {
  if (pageStart > 1) DrawPage(uint8_t(pageStart - layout.pageSize));
}

void Move(uint8_t code) {
  int n = fileList.count, s = selected;
  int k = s - pageStart, r = k / layout.columns, c = k % layout.columns;
  bool bottomRow = r == layout.rows - 1;
  switch (code) {
    case KeyUp:
      if (r > 0) selected = uint8_t(s - layout.columns);
      else TurnBack();
      break;
    case KeyDown:
      if (bottomRow) TurnForward();
      else if (s + layout.columns <= n) selected = uint8_t(s + layout.columns);
      break;
    case KeyRight:
      if (bottomRow && c == layout.columns - 1) TurnForward();
      else if (s < n) selected = uint8_t(s + 1);
      break;
    case KeyLeft:
      if (k == 0) TurnBack();
      else selected = uint8_t(s - 1);
      break;
    default:
      break;
  }
}

}  // namespace

void InitFileSelector() { startDir = DirectoryPart(FullPathName(DosProgramPath())); }

std::string FullPathName(const std::string& name) {
  std::string full;
  if (DosTrueName(name, full) != doserr::Ok || full.size() > MaxPathLength) return "";
  return full;
}

bool DriveExists(uint8_t drive) {
  if (drive == 1 || drive == 2) {
    // AL 0 is a drive with a letter of its own; the original took only AL = d
    // and so missed every floppy drive that was not shared by A: and B:.
    uint8_t al = 0;
    if (DosIoctlDriveMap(drive, al) == doserr::Ok && (al == drive || al == 0)) return true;
  } else {
    bool remote = false;
    if (DosIoctlIsRemote(drive, remote) == doserr::Ok) return true;
  }
  Registers r;
  r.ax = 0x1500;
  r.bx = 0;
  Intr(0x2F, r);
  return r.bx != 0 && drive == r.cx + 1;
}

void ListDirectory(const std::string& mask, uint16_t attributes) {
  fileList.count = 0;
  fileList.driveCount = 0;
  fileList.dirCount = 0;
  for (uint8_t d = 1; d <= 26; ++d) {
    if (!DriveExists(d)) continue;
    if (!Append(std::string("[") + char('A' + d - 1) + ":..]")) break;
    ++fileList.driveCount;
  }
  if (attributes & DirectoryBit) ListDirectories();
  uint16_t fileBits = attributes & ~DirectoryBit;
  if (fileBits) ListFiles(mask, fileBits);
}

void PaintSlot(int slot, uint8_t attribute) {
  int x = SlotColumn(slot), y = SlotRow(slot);
  for (int i = 0; i < SlotWidth; ++i) {
    int offset = 160 * y + 2 * (x + i) + 1;
    if (offset >= 0 && offset < VideoBytes) PokeB(VideoSegment, uint16_t(offset), attribute);
  }
  GotoXY(x, y);
}

void DrawPage(uint8_t first) {
  pageStart = first;
  selected = first;
  for (int j = 0; j < layout.pageSize; ++j) {
    std::string text = first + j <= fileList.count ? fileList.entries[first + j] : "";
    text.resize(EntryWidth, ' ');
    WriteEntry(j, text);
  }
}

std::string BrowseList(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t color, uint8_t selColor) {
  SetLayout(left, top, right, bottom, color, selColor);
  pageStart = 1;
  selected = 1;
  PaintSlot(0, selColor);
  for (;;) {
    uint8_t code = ReadKeyCode();
    PaintSlot(selected - pageStart, color);
    Move(code);
    PaintSlot(selected - pageStart, selColor);
    bool cancel = code == KeyEsc || code == KeyF10;
    // An empty list has nothing to choose: only the cancelling keys end it.
    if (cancel || (IsChoosing(code) && fileList.count > 0)) {
      lastKey = code;
      return cancel ? "" : fileList.entries[selected];
    }
  }
}

std::string RunFileDialog(FileDialogParams params) {
  uint8_t keptAttr = textAttr;
  textAttr = params.color;
  SetLayout(params.left, params.top, params.right, params.bottom, params.color, params.selColor);
  std::string chosen;
  for (;;) {
    ListDirectory(params.mask, params.attributes);
    DrawFrame();
    DrawFirstPage();
    std::string entry = BrowseList(uint8_t(layout.left), uint8_t(layout.top), uint8_t(layout.right),
                                   uint8_t(layout.bottom), params.color, params.selColor);
    if (lastKey == KeyEsc || lastKey == KeyF10) {
      ChangeDirectory(startDir);
      break;
    }
    if (selected <= fileList.driveCount) {
      ChangeDirectory(entry.substr(1, 2));
    } else if (selected <= fileList.driveCount + fileList.dirCount) {
      ChangeDirectory(entry.substr(1, entry.size() - 2));
    } else {
      chosen = entry;
      break;
    }
  }
  std::string result = chosen.empty() ? "" : FullPathName(chosen);
  if (params.restoreDir) ChangeDirectory(startDir);
  textAttr = keptAttr;
  return result;
}

std::string PickFile() {
  FileDialogParams params{5, 73, 7, 23, 7, 10, "*.*", 0x37, 1};
  std::string result = RunFileDialog(params);
  if (!result.empty()) ChangeDirectory(DirectoryPart(result));
  return result;
}
