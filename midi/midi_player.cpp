// MIDI player.
#include "midi/midi_player.h"

#include "shell/program_state.h"

void InitFm() {}
bool LoadMidi() {
  midiFileName = "No MIDI file";
  return false;
}
void UnloadMidi() {}
void StartPlayback() {}
void StopPlayback() {}
