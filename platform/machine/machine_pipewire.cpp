// Before the machine boots: the JACK library live audio will use. A JACK
// server that runs comes first (auto); else, when PipeWire runs, the
// program starts again on PipeWire's JACK library so the JACK back-end
// joins PipeWire, with the node latency that sets its period.
#include "platform/host/audio/pipewire_jack.h"
#include "platform/machine/machine_hosts.h"

namespace {

bool Live(const MachineOptions& o, const ProgramInfo& info) { return info.usesAudio && o.in.empty() && !o.virtualTime; }

}  // namespace

bool PrepareLiveAudioLibrary(const MachineOptions& o, const ProgramInfo& info, char** argv, std::string& error) {
  bool restarted = TakeRestartMark();
  if (!Live(o, info)) return true;
  bool wanted = o.audio == "auto" || o.audio == "pipewire";
  if (OnPipeWireJackLayer()) {
    // Started on it (again by us, or by the user's pw-jack): the period as
    // --period asks, else the user's PIPEWIRE_LATENCY, else ours.
    if (wanted || o.audio == "jack") AskPipeWirePeriod(o.period ? o.period : PipeWireDefaultPeriod, o.period == 0);
    return true;
  }
  if (!wanted || restarted) return true;  // the library did not take: ALSA or null are next
  if (o.audio == "auto" && JackServerAnswers()) return true;
  if (!PipeWireRuns()) {
    if (o.audio == "pipewire") error = "no PipeWire daemon is running";
    return o.audio != "pipewire";
  }
  AskPipeWirePeriod(o.period ? o.period : PipeWireDefaultPeriod, o.period == 0);
  RestartOnPipeWireJackLayer(argv, error);  // returns only when it failed
  if (o.audio == "pipewire") return false;
  error.clear();  // auto goes on to ALSA, and says why
  return true;
}
