// MIDI input as key presses: a host thread reads MIDI (a raw byte stream
// from a device or FIFO, or the JACK port), looks each message up in the
// MIDI map and taps the keys it names through the machine's key sender
// (key_sender.h): each message's keys act once, in a key pass of their own,
// in the order the messages came; those that come before the program reads
// keys wait for its first pass.
#pragma once
#include <string>

#include "platform/host/keys/midi_map.h"

// source: "jack", or the path of a raw MIDI device or FIFO. False with a
// message when it cannot be opened.
bool OpenMidiKeys(const std::string& source, const MidiMap& map, std::string& error);
// Starts the reader thread (after the audio back-end has started). The JACK
// port's own client gives up when `giveUp()` turns true while its server
// has not answered.
bool StartMidiKeys(std::string& error, bool (*giveUp)() = nullptr);
void CloseMidiKeys();
