// The loaded Standard MIDI File: one heap block per track, read by
// LoadMidi (midi_player.h) and played by the sequencer.
#pragma once
#include <cstdint>

constexpr int MaxTracks = 64;
constexpr uint16_t MaxTrackLength = 65534;
constexpr int32_t TrackFinished = 0xFFFFFF;  // `time` at or above this: the track has ended

struct MidiTrack {
  uint8_t* data;          // the chunk body, after its 8-byte header
  uint16_t length;        // bytes in data; 0: no block
  uint16_t position;      // next byte to read
  int32_t time;           // song time of the next event, in ticks
  uint8_t runningStatus;  // status byte of the last event
};

struct MidiSong {
  uint8_t trackCount;
  int32_t division;       // ticks per quarter note, 0 to 65535
  MidiTrack tracks[MaxTracks];  // tracks[0] is track 1
};

extern MidiSong midiSong;
