// The presets values panel: the 28 parameters of the current preset in two
// columns of fourteen, the one under the cursor highlighted.
#pragma once

// Clamps selectedParam into 1 to 28, then draws the labels and the values.
void DrawPresetsPanel();
// True for the on/off rows 1, 5, 8, 12 and 15.
bool IsSwitchParam(int row);
