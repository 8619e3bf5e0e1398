// zul33: the entry of the effects processor.
#include "platform/program_entry.h"
#include "platform/runtime.h"
#include "shell/main_loop.h"
#include "shell/startup.h"

namespace {
const char* const ownFiles[] = {"zul33.cfg", "FM.DAT", nullptr};
}  // namespace

const ProgramInfo programInfo = {"zul33", "[-mMIDIFile] [-tTXTFile]", true, true, ownFiles};

int ProgramEntry(int argc, char** argv) {
  try {
    if (!Startup(argc, argv)) return 0;
    MainLoop();
    Shutdown();
  } catch (const MachineExit&) {
    RestoreAfterFatalError();
    throw;
  }
  return 0;
}
