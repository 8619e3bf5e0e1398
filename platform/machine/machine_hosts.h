// Choice of the host back-ends for a machine: audio, screen and keys.
// Each returns false with a message when the back-end cannot be had.
#pragma once
#include <memory>
#include <string>

#include "platform/host/audio/audio_host.h"
#include "platform/machine/options.h"
#include "platform/dos/program_entry.h"

// Before the boot: puts PipeWire's JACK library in place when live audio
// is to join PipeWire (the process starts again for it: the call does not
// return then). False with a message when --audio=pipewire cannot be had.
bool PrepareLiveAudioLibrary(const MachineOptions& options, const ProgramInfo& info, char** argv, std::string& error);
// `endedBeforeStart`: a signal asked the run to end while the back-end
// still waited for its server.
bool OpenAudioBackEnd(const MachineOptions& options, const ProgramInfo& info, std::unique_ptr<AudioHost>& audio,
                      std::string& error, bool& endedBeforeStart);
// The console report line of a live back-end ("" offline): back-end,
// device, rate, period and priority.
std::string AudioBackEndReport(const AudioHost* audio);
bool OpenConsoleBackEnds(const MachineOptions& options, const ProgramInfo& info, std::string& error);
// The MIDI map and source of --midi-in (before the audio back-end opens,
// which may carry the JACK port); Start runs the reader once audio runs.
bool OpenMidiBackEnd(const MachineOptions& options, const ProgramInfo& info, std::string& error);
bool StartMidiBackEnd(std::string& error);
// The console report line ("" without --midi-in): source and map.
std::string MidiBackEndReport();
void CloseMidiBackEnd();
// The console report line of --web ("" without): the address to open.
std::string WebBackEndReport();
// Gives the terminal back; stops the screen and key threads.
void CloseConsoleBackEnds();
// Writes the final screen where the options ask for it; false (with a
// message) when it could not be written.
bool FinishConsoleBackEnds(const MachineOptions& options);
