// The mixer rows of the screen: preset row, switch rows, volume row.
#pragma once

void DrawPresetRow();
void DrawSwitchRows();
void DrawVolumeRow();
