// MIDI player.
#include "midi/midi_player.h"

void InitFm() {}
bool LoadMidi(std::string& name) {
  // Every load is refused, whatever the name, so nothing plays.
  name = "No MIDI file";
  return false;
}
void UnloadMidi() {}
void StartPlayback() {}
void StopPlayback() {}
