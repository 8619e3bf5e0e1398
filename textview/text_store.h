// Text loading: a text file read into lines, one heap block a line.
#pragma once
#include <cstdint>
#include <string>

constexpr int MaxTextLines = 8192;

struct TextStore {
  uint8_t* lineText[MaxTextLines];
  uint8_t lineLength[MaxTextLines];
  uint16_t lastLine;
  uint8_t longestLine;
  int16_t topLine;
  int16_t leftColumn;
};

extern TextStore textStore;
extern uint8_t* codePageTables;  // CodePageTables: 4 x 256 bytes, heap block

// Reads the file into textStore and sets textLoaded; on return `name` holds
// the file's own name without its directory, or a status message.
void LoadText(std::string& name);
void FreeText();
