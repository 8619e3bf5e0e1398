// zulconv: turns a "zul30.cfg" into a "zul33.cfg".
#include "platform/program_entry.h"
#include "platform/runtime.h"

const ProgramInfo programInfo = {"zulconv", "", false, false};

int ProgramEntry(int, char**) {
  RtWriteLn("zulconv: not built yet");
  return 0;
}
