// PipeWire as the live audio server, joined through its JACK library: the
// JACK back-end runs unchanged on it once the process has that library in
// place of the JACK server's. The library is chosen when the program starts
// (the process starts again with it first on the search path), and the
// node's latency, which sets the graph's period, is asked for before the
// client opens.
#pragma once
#include <cstdint>
#include <string>

// The period asked of PipeWire when --period is not given, in frames.
constexpr uint32_t PipeWireDefaultPeriod = 128;
// Periods longer than this are reported as too long to play through.
constexpr uint32_t LongPeriodFrames = 256;

// Whether a PipeWire daemon answers on its socket.
bool PipeWireRuns();
// The folder that holds PipeWire's libjack.so.0; "" when it is not installed.
std::string PipeWireJackFolder();
// Whether this process's JACK library is PipeWire's.
bool OnPipeWireJackLayer();
// Whether a JACK server answers a client through this process's library.
bool JackServerAnswers();
// Asks PipeWire for a node latency of `period` frames (PIPEWIRE_LATENCY),
// for the next client that opens; `userFirst` keeps a latency the
// environment already asks for.
void AskPipeWirePeriod(uint32_t period, bool userFirst);
// The period the node latency in PIPEWIRE_LATENCY comes to at `rate`
// (0 when none is asked for).
uint32_t AskedPipeWirePeriod(uint32_t rate);
// Starts this program again, same arguments, with PipeWire's JACK library
// first on the search path. Returns only when that fails, with the reason.
void RestartOnPipeWireJackLayer(char** argv, std::string& error);
// Whether this process was started again by RestartOnPipeWireJackLayer (the
// mark is taken away, so a further start is a fresh one).
bool TakeRestartMark();
// "the JACK server" or "the PipeWire daemon", for notices of its loss.
const char* LiveServerNoun();
