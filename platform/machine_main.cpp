// main() of a program on the emulated PC: machine options, boot, the
// program's run, and the halt that gives the host back.
#include <cstdio>

#include "platform/machine.h"
#include "platform/runtime.h"

namespace {

int RunMachine(int argc, char** argv) {
  MachineOptions o;
  std::string error;
  if (!ParseMachineOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "%s: %s\n", programInfo.name, error.c_str());
    return MachineFailureStatus;
  }
  if (o.help) {
    std::fputs(MachineHelpText(programInfo.name, programInfo.usage).c_str(), stdout);
    return 0;
  }
  if (!MachineBoot(o, programInfo, error)) {
    MachineHalt();
    std::fprintf(stderr, "%s: %s\n", programInfo.name, error.c_str());
    return MachineFailureStatus;
  }
  int status = 0;
  std::string report;
  try {
    status = ProgramEntry(argc, argv);
  } catch (const MachineExit& exit) {
    status = exit.status;
    report = exit.report;
  }
  MachineHalt();
  if (!report.empty()) RtWrite(report);
  if (std::string xruns = MachineXrunReport(); !xruns.empty()) RtWriteLn(xruns);
  return status & 0xFF;
}

}  // namespace

int main(int argc, char** argv) { return RunMachine(argc, argv); }
