// Choice of the audio back-end: an offline file or live silence.
#include "platform/machine_hosts.h"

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
