// The file selector dialog.
#include <string>
#pragma once

void InitFileSelector();
std::string PickFile();
