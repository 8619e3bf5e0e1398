// The folder a program works in. Started from a build tree, a program works
// in the folder it was started in, as under DOS. An installed program (one
// with its shipped files in PREFIX/share/NAME beside PREFIX/bin) started in
// a folder that holds none of its own files works in ZUL33_HOME, else
// ~/.zul33, which it sets up from the shipped files the first time; the
// files the command line names are still taken from where the user stood.
#pragma once
#include <string>

#include "platform/dos/program_entry.h"
#include "platform/machine/options.h"

// Chooses the folder, sets it up and makes it current; the host file names
// of the options and the program's -t and -m names are made absolute first.
// False with a message when the folder cannot be set up.
bool SettleWorkingFolder(int argc, char** argv, MachineOptions& options, const ProgramInfo& info,
                         std::string& error);

// After a refusal at start: why each of the program's own files that is
// missing or does not open could not be used, one line each (for standard
// error); "" when all are there.
std::string OwnFileProblems(const ProgramInfo& info);
