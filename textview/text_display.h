// The text viewer panel: the loaded text through one of four code pages.
#pragma once

void DrawTextPanel();
void DrawCodePageName();
