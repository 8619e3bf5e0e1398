// Text loading.
#include "textview/text_store.h"

#include "shell/program_state.h"

uint8_t* codePageTables = nullptr;

void LoadText() {
  textLoaded = 0;
  textFileName = "No TXT file";
}
void FreeText() {}
