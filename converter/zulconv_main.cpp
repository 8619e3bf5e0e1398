// zulconv: turns a "zul30.cfg" into a "zul33.cfg" in the current directory.
// It takes no arguments of its own and always ends with status 0.
#include "converter/converter.h"
#include "platform/program_entry.h"

const ProgramInfo programInfo = {"zulconv", "", false, false};

int ProgramEntry(int, char**) {
  RunConverter();
  return 0;
}
