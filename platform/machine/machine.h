// The emulated PC as a whole: boot order, the run of the program, and the
// halt that gives the host back (threads stopped, files closed, terminal
// restored) whatever ended the program.
#pragma once
#include <string>

#include "platform/machine/options.h"
#include "platform/dos/program_entry.h"

class AudioHost;

// The exit status of a run the machine could not set up (a bad option, an
// input file or audio device that does not open) or had to stop.
constexpr int MachineFailureStatus = 1;

// Boots every device and back-end the options ask for. False with a message
// when a back-end cannot be opened.
bool MachineBoot(const MachineOptions& options, const ProgramInfo& info, std::string& error);
// Refuses, with a message, an output (--out, --out-dac, --screen-dump) that
// is a device or a pipe, or the same file as a file the run reads (named by
// an option or by one of the program's own file arguments), another output
// or one of the program's own files.
bool CheckOutputFiles(int argc, char** argv, const MachineOptions& options, const ProgramInfo& info,
                      std::string& error);
// Stops the host side: safe to call more than once. The output files take
// their places unless MachineDiscardOutputs was called for this run.
void MachineHalt();
// The run did not end well: its output files are removed at the halt and
// the old ones stay as they were.
void MachineDiscardOutputs();
// After a boot that failed: a signal ended the run while a back-end still
// waited for its server (an orderly end: nothing had started).
bool MachineEndedBeforeStart();
// After the halt: an output file could not be written whole.
bool MachineOutputFailed();
const MachineOptions& MachineOptionsInUse();
AudioHost* MachineAudio();
// After the halt of a live run, "Audio xruns: N (server), late: P periods,
// S samples", and lines on a lost or stalled server if it went or stalled,
// with the time of sound lost; "" otherwise.
std::string MachineXrunReport();
// "Keys dropped: N ..." when taps came faster than the program took them, else "".
std::string MachineKeysReport();
