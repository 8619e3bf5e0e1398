// Text loading.
#include "textview/text_store.h"

#include "shell/program_state.h"

TextStore textStore;
uint8_t* codePageTables = nullptr;

void LoadText(std::string& name) {
  textLoaded = 0;
  name = "No TXT file";
}
void FreeText() {}
