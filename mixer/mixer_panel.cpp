// Mixer rows.
#include "mixer/mixer_panel.h"

void DrawPresetRow() {}
void DrawSwitchRows() {}
void DrawVolumeRow() {}
