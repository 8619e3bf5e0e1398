// main() of a program on the emulated PC: machine options, boot, the
// program's run, and the halt that gives the host back.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/host/audio/live_libraries.h"
#include "platform/host/files/host_files.h"
#include "platform/host/screen/printable.h"
#include "platform/host/screen/terminal_session.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hosts.h"
#include "platform/machine/sample_clock.h"
#include "platform/dos/runtime.h"
#include "platform/machine/working_folder.h"

namespace {

// A program without a console does its work in one short go: a first
// SIGTERM, SIGHUP or SIGINT lets it finish (its files whole) and end with
// status 0; a second one ends it at once, the files it was writing removed.
void FinishTheWork() {}

// A standard stream the caller closed (`zul33 >&-`) is opened on
// /dev/null, so that no file the run opens takes its number and gets its words.
void FillClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// What runs killed at once left behind (their files under temporary names)
// goes before this run writes the same files.
void RemoveStaleOutputs(const MachineOptions& o, const ProgramInfo& info) {
  std::vector<std::string> files;
  for (const std::string* out : {&o.out, &o.outDac, &o.screenDump})
    if (!out->empty()) files.push_back(*out);
  for (const char* const* own = info.ownFiles; own && *own; ++own) files.push_back(std::string("./") + *own);
  RemoveStaleReplacements(files);
}

// The run has ended in order: a signal from now on changes nothing. It
// waits, blocked, and goes with the process.
void HoldEndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunMachine(int argc, char** argv) {
  // A reader that stops reading (`zul33 ... | head -c1`) costs the words
  // written to it and nothing else: writes to it fail instead of ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  FillClosedStandardStreams();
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
  if (!CheckOutputFiles(argc, argv, o, programInfo, error)) {
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
    return 1;
  }
  RemoveStaleOutputs(o, programInfo);
  if (!MachineBoot(o, programInfo, error)) {
    MachineHalt();
    std::fprintf(stderr, "%s: %s\n", programInfo.name, Printable(error).c_str());
    return MachineEndedBeforeStart() ? 0 : MachineFailureStatus;
  }
  if (!programInfo.usesConsole) {
    TerminalInstallSignalHandlers();
    TerminalSetEndRequest(FinishTheWork);
  }
  int status = 0;
  std::string report;
  try {
    status = ProgramEntry(argc, argv);
  } catch (const MachineExit& exit) {
    status = exit.status;
    report = exit.report;
  }
  // Whatever ended the program, the rest runs on this thread at normal
  // priority (a live loop may have been running its periods elsewhere).
  SampleClockMainLoopRealtime(false);
  // The outputs take their places only after a run that got past the
  // program's start-up checks (it took the screen) and ended well.
  if ((status & 0xFF) != 0 || VideoModeSets() == 0) MachineDiscardOutputs();
  HoldEndSignals();
  MachineHalt();
  if (!report.empty()) RtWrite(report);
  if (std::string xruns = MachineXrunReport(); !xruns.empty()) RtWriteLn(xruns);
  if (std::string keys = MachineKeysReport(); !keys.empty()) RtWriteLn(keys);
  if (MachineOutputFailed() && (status & 0xFF) == 0) status = 1;  // a file not written whole is no success
  // A refusal at start names, on standard error, the own files that were
  // missing and why (the program's own message went to the console).
  if ((status & 0xFF) == 1 && VideoModeSets() == 0) std::fputs(OwnFileProblems(programInfo).c_str(), stderr);
  return status & 0xFF;
}

// How long the exit handlers may take once the JACK library was loaded.
constexpr std::chrono::seconds ExitLimit{2};

// The JACK client library stops the threads of a client it did not open
// (refused, or lost with its server) by cancelling them, and one can end up
// holding the loader's lock, or die with it: the exit handlers that unload
// the libraries then wait for it for ever. So once that library is loaded,
// everything written is flushed first, and a process the handlers have not
// ended within `ExitLimit` ends there with its status.
void BoundTheExit(int status) {
  if (!JackLibraryLoaded()) return;
  std::fflush(nullptr);
  std::thread([status] {
    std::this_thread::sleep_for(ExitLimit);
    ::_exit(status);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  int status = RunMachine(argc, argv);
  BoundTheExit(status);
  return status;
}
