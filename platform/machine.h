// The emulated PC as a whole: boot order, the run of the program, and the
// halt that gives the host back (threads stopped, files closed, terminal
// restored) whatever ended the program.
#pragma once
#include <string>

#include "platform/options.h"
#include "platform/program_entry.h"

class AudioHost;

// The exit status of a run the machine could not set up (a bad option, an
// input file or audio device that does not open) or had to stop.
constexpr int MachineFailureStatus = 1;

// Boots every device and back-end the options ask for. False with a message
// when a back-end cannot be opened.
bool MachineBoot(const MachineOptions& options, const ProgramInfo& info, std::string& error);
// Stops the host side: safe to call more than once.
void MachineHalt();
const MachineOptions& MachineOptionsInUse();
AudioHost* MachineAudio();
// After the halt of a live run, "Audio xruns: N (server), late: P periods,
// S samples", and a line on a lost server if it went; "" otherwise.
std::string MachineXrunReport();
