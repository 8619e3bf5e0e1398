// The file selector: a modal dialog that lists the drives, the
// subdirectories of the current directory and the files that match a mask in
// columns of 13-cell slots, and returns the full path of the chosen file.
// Keys come through the BIOS, so the program's keyboard handler must be
// removed while it runs.
#pragma once
#include <cstdint>
#include <string>

struct FileDialogParams {
  uint8_t left;        // frame columns and rows
  uint8_t right;
  uint8_t top;
  uint8_t bottom;
  uint8_t color;       // frame and entries
  uint8_t selColor;    // selection bar
  std::string mask;    // file name pattern of the file pass, up to 14 characters
  uint16_t attributes; // 0x10: list subdirectories; the other bits select files
  uint8_t restoreDir;  // non-zero: back to startDir at the end
};

constexpr int MaxFileEntries = 254;

struct FileList {
  std::string entries[MaxFileEntries + 1];  // numbered from 1
  uint8_t driveCount;
  uint8_t dirCount;
  uint16_t count;
};

extern FileList fileList;
extern std::string startDir;   // the directory of the program file
extern uint8_t pageStart;
extern uint8_t selected;
extern uint8_t lastKey;
// The console's current text attribute (the colour of its own text output);
// the dialog sets it to its colour while it is open.
extern uint8_t textAttr;

void InitFileSelector();
std::string PickFile();
std::string RunFileDialog(FileDialogParams params);
std::string FullPathName(const std::string& name);
bool DriveExists(uint8_t drive);  // 1 = A: ... 26 = Z:
void ListDirectory(const std::string& mask, uint16_t attributes);
std::string BrowseList(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t color, uint8_t selColor);
void DrawPage(uint8_t first);
void PaintSlot(int slot, uint8_t attribute);
