// The mixer rows of the screen: preset row (1), switch rows (2 and 3) and
// volume row (5). Each draws all its cells every time.
#pragma once

void DrawPresetRow();
void DrawSwitchRows();
// Also wraps selectedVolume into 1 to 16.
void DrawVolumeRow();
