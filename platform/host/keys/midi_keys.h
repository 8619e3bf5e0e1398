// MIDI input as key presses: a host thread reads MIDI (a raw byte stream
// from a device or FIFO, or the JACK port), looks each message up in the
// MIDI map and presses the keys it names at the keyboard controller, as a
// terminal without release events does: each key stays down until a pass of
// the program's key commands has seen it, then comes up before the next
// pass could come, so a tap acts once. Each message's keys act in a pass
// of their own, in the order the messages came; a second message for keys
// still down keeps them down longer. Keys go out only while the program's
// own keyboard handler is installed; those that come before wait for it.
#pragma once
#include <string>

#include "platform/host/keys/midi_map.h"

// source: "jack", or the path of a raw MIDI device or FIFO. False with a
// message when it cannot be opened.
bool OpenMidiKeys(const std::string& source, const MidiMap& map, std::string& error);
// Starts the reader thread (after the audio back-end has started).
bool StartMidiKeys(std::string& error);
void CloseMidiKeys();
