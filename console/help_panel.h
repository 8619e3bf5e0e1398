// The help panel: a fixed page of key descriptions on rows 7 to 23.
#pragma once

void DrawHelp();
