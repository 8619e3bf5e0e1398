// zul33: the entry of the effects processor.
#include "platform/dos/program_entry.h"
#include "platform/dos/runtime.h"
#include "shell/main_loop.h"
#include "shell/startup.h"

namespace {
const char* const ownFiles[] = {"zul33.cfg", "FM.DAT", nullptr};
}  // namespace

// A refusal at start (no card, no FM.DAT or zul33.cfg, too little memory)
// ends with this status, so that a script can tell it from a run.
constexpr int RefusalStatus = 1;

const ProgramInfo programInfo = {"zul33", "[-mMIDIFile] [-tTXTFile]", true, true, ownFiles, "mt"};

int ProgramEntry(int argc, char** argv) {
  try {
    if (!Startup(argc, argv)) return RefusalStatus;
    MainLoop();
    Shutdown();
  } catch (const MachineExit&) {
    RestoreAfterFatalError();
    throw;
  }
  return 0;
}
