// Choice of the screen and key back-ends: key scripts, no screen, dumps.
#include <cstdio>

#include "platform/host/keys_script.h"
#include "platform/host/screen_dump.h"
#include "platform/machine_hosts.h"
#include "platform/memory.h"

bool OpenConsoleBackEnds(const MachineOptions& o, const ProgramInfo& info, std::string& error) {
  if (!info.usesConsole) return true;
  if (o.keys != "auto" && o.keys != "none" && o.keys != "terminal") return LoadKeyScript(o.keys, error);
  return true;
}

void CloseConsoleBackEnds() {}

void FinishConsoleBackEnds(const MachineOptions& o) {
  if (o.screenDump.empty()) return;
  uint8_t video[VideoBytes];
  LastDrawnScreen(video);
  std::string error;
  if (!WriteScreenDump(o.screenDump, video, error)) std::fprintf(stderr, "%s\n", error.c_str());
}
