// The JACK MIDI input port zul33:midi_in. It sits on the JACK audio
// back-end's client when the audio runs on JACK, else on a client of its
// own named zul33. The process thread copies each cycle's events, whole,
// into a lock-free ring and wakes the MIDI key reader through a pipe; it
// never waits.
#pragma once
#include <jack/jack.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Asks for the port (before the audio back-end opens).
void JackMidiInRequest(bool wanted);
// Called by the JACK audio back-end on its client before activation:
// registers the port when it was asked for. False with a message.
bool JackMidiInAttach(jack_client_t* client, std::string& error);
// Called by the audio back-end's process callback every cycle.
void JackMidiInProcess(jack_nframes_t frames);
// Called by the audio back-end before its client closes.
void JackMidiInDetach();
// Called by the audio back-end once its client is active (at the start and
// after a reconnect): joins every physical MIDI source to the port when
// the port is on that client.
void JackMidiInJoinSources(jack_client_t* client);

// After the audio back-end has started: a client of its own, with the
// physical MIDI sources joined, when the port is not on the audio client.
// A server that does not answer within a few seconds, or `giveUp()`
// turning true meanwhile (polled), ends the start with false and a message.
bool JackMidiInStart(std::string& error, bool (*giveUp)() = nullptr);
// Ends the own client, if any; the port is gone afterwards.
void JackMidiInStop();
// Readable when events wait.
int JackMidiInWakeFd();
// Takes up to `max` waiting bytes (whole events); 0 when none wait.
size_t JackMidiInRead(uint8_t* out, size_t max);
