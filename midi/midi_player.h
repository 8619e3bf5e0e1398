// MIDI player: file loading, FM driver and the timer-driven sequencer.
#pragma once

void InitFm();
bool LoadMidi();
void UnloadMidi();
void StartPlayback();
void StopPlayback();
