// File selector.
#include "console/file_selector.h"

void InitFileSelector() {}
std::string PickFile() { return ""; }
