// Back-end selection: offline files, live null audio, key scripts, no screen.
#include "platform/machine_hosts.h"

#include "platform/host/keys_script.h"
#include "platform/host/screen_dump.h"
#include "platform/memory.h"

bool OpenAudioBackEnd(const MachineOptions& o, const ProgramInfo& info, std::unique_ptr<AudioHost>& audio,
                      std::string& error) {
  if (!info.usesAudio) return true;
  if (!o.in.empty()) {
    audio = OpenFileAudio(o.in, o.out, error);
    return audio != nullptr;
  }
  if (!o.out.empty()) {
    error = "--out needs --in (offline runs take their input from a file)";
    return false;
  }
  if (o.audio == "auto" || o.audio == "null") {
    audio = OpenNullAudio(o.rate);
    return true;
  }
  error = "--audio: unknown back-end \"" + o.audio + "\"";
  return false;
}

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
