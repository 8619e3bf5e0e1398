// Text viewer panel.
#include "textview/text_display.h"

void DrawTextPanel() {}
void DrawCodePageName() {}
