// MIDI player: file loading, FM driver and the timer-driven sequencer.
#pragma once
#include <string>

void InitFm();
// Reads the song; true when it can be played. On return `name` holds the
// file's own name or a status message for the bottom line.
bool LoadMidi(std::string& name);
void UnloadMidi();
void StartPlayback();
void StopPlayback();
