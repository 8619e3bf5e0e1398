// zulconv: turns a "zul30.cfg" into a "zul33.cfg" in the current directory.
// It takes no arguments of its own; it ends with status 0 when the new file
// is written and 1 when it refused, so that a script can tell the two apart.
#include "converter/converter.h"
#include "platform/dos/program_entry.h"

namespace {
const char* const ownFiles[] = {"zul30.cfg", "zul33.cfg", nullptr};
}  // namespace

const ProgramInfo programInfo = {"zulconv", "", false, false, ownFiles};

int ProgramEntry(int, char**) {
  return RunConverter() ? 0 : 1;
}
