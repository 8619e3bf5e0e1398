// zul33: the entry of the effects processor.
#include "platform/program_entry.h"
#include "platform/runtime.h"
#include "shell/main_loop.h"
#include "shell/startup.h"

const ProgramInfo programInfo = {"zul33", "[-mMIDIFile] [-tTXTFile]", true, true};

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
