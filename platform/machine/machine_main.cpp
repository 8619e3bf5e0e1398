// main() of a program on the emulated PC: machine options, boot, the
// program's run, and the halt that gives the host back.
#include <cstdio>

#include "platform/bios/bios.h"
#include "platform/host/screen/printable.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hosts.h"
#include "platform/dos/runtime.h"
#include "platform/machine/working_folder.h"

namespace {

int RunMachine(int argc, char** argv) {
  MachineOptions o;
  std::string error;
  if (!ParseMachineOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
    return MachineFailureStatus;
  }
  if (o.help) {
    std::fputs(MachineHelpText(programInfo.name, programInfo.usage).c_str(), stdout);
    return 0;
  }
  if (!PrepareLiveAudioLibrary(o, programInfo, argv, error)) {
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
    return MachineFailureStatus;
  }
  if (!SettleWorkingFolder(argc, argv, o, programInfo, error)) {
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
    return MachineFailureStatus;
  }
  if (!CheckOutputFiles(o, programInfo, error)) {
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
    return 1;
  }
  if (!MachineBoot(o, programInfo, error)) {
    MachineHalt();
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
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
  // The outputs take their places only after a run that got past the
  // program's start-up checks (it took the screen) and ended well.
  if ((status & 0xFF) != 0 || VideoModeSets() == 0) MachineDiscardOutputs();
  MachineHalt();
  if (!report.empty()) RtWrite(report);
  if (std::string xruns = MachineXrunReport(); !xruns.empty()) RtWriteLn(xruns);
  if (MachineOutputFailed() && (status & 0xFF) == 0) status = 1;  // a file not written whole is no success
  // A refusal at start names, on standard error, the own files that were
  // missing and why (the program's own message went to the console).
  if ((status & 0xFF) == 1 && VideoModeSets() == 0) std::fputs(OwnFileProblems(programInfo).c_str(), stderr);
  return status & 0xFF;
}

}  // namespace

int main(int argc, char** argv) { return RunMachine(argc, argv); }
