// Choice of the audio back-end: offline files, or live JACK (a JACK server
// or PipeWire through its JACK library), ALSA or null. "auto" takes a JACK
// server when one runs, else PipeWire when it runs, else ALSA when its
// default device opens, else live silence.
#include <unistd.h>

#include <cstdio>

#include "platform/devices/analog_path.h"
#include "platform/host/audio/pipewire_jack.h"
#include "platform/host/keys/key_input.h"
#include "platform/host/screen/terminal_session.h"
#include "platform/machine/audio_status.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hosts.h"
#include "platform/machine/sample_clock.h"

namespace {

// Descriptor number given to isatty when OpenLive decides whether stream notices may be printed.
constexpr int StdoutFd = 1;
std::string autoNote;  // why auto passed over JACK and ALSA
// The status line's fixed part, set when the back-end opens.
std::string statusBackEnd;
// The open functions set this once and outages never overwrite it: AudioStatusSnapshot puts an
// outage text in its own copy, so the line reads "running" again once the outage is over.
std::string statusState;

// The back-end's name is the first word of its description.
std::string BackEndName(const AudioHost& audio) {
  std::string text = audio.describe();
  // The set holds a comma and a space, and whichever comes first ends the name.
  // AudioStatusSnapshot compares the result with "alsa", so the description has to keep that word
  // first.
  return text.substr(0, text.find_first_of(", "));
}

bool OpenOffline(const MachineOptions& o, std::unique_ptr<AudioHost>& audio, std::string& error) {
  if (o.audio != "auto" && o.audio != "null") {
    error = "--audio does not apply to offline runs (--in)";
    return false;
  }
  // A rate of 0 marks that the user gave none; o.rate alone could not tell a default from a
  // choice.
  FileAudioRequest request{o.in, o.out, o.outDac, o.outFormat == "float", o.tail, o.rateGiven ? o.rate : 0};
  audio = OpenFileAudio(request, error);
  return audio != nullptr;
}

// Tries the back-ends in a fixed order, each step running only while `audio` is still empty, so
// the first to open wins. A named mode tries just its own back-end; "auto" may pass through JACK,
// ALSA and null.
bool OpenLive(const MachineOptions& o, std::unique_ptr<AudioHost>& audio, std::string& error, bool& endedBeforeStart) {
  LiveAudioRequest request{o.rate, o.rateGiven, "", o.latency != "period", false};
  // Ties the stream to the sample clock: the back-end gets these functions to call, so sound and
  // capture pass through there and not through this file.
  request.periodHandler = LivePeriod{SampleClockCapture, SampleClockOutputReady, SampleClockMainKeepingUp, SampleClockPlay,
                              SampleClockLateCounts};
  request.period = o.period;
  request.giveUp = TerminalEndRequested;
  // News of the stream go to standard error unless the console covers the terminal.
  request.notices = o.screen == "none" || !::isatty(StdoutFd);
  std::string mode = o.audio;
  if (mode.rfind("alsa:", 0) == 0) {
    // "alsa:hw:0" gives the device "hw:0" and the mode "alsa", so the tests below need only one
    // spelling.
    request.device = mode.substr(5);
    mode = "alsa";
    if (request.device.empty()) {
      error = "--audio=alsa:DEVICE needs a device name";
      return false;
    }
  }
  // Kept apart from `error`, because under "auto" a failed attempt is no error while a later
  // back-end may still open.
  std::string jackWhy, alsaWhy;
  bool jackGaveUp = false;
  // Returns from within the block whatever the outcome, so an explicit request for PipeWire is not
  // answered by ALSA or silence.
  if (mode == "pipewire") {
    if (OnPipeWireJackLayer()) audio = OpenJackAudio(request, error, jackGaveUp);
    else error = PipeWireRuns() ? "PipeWire's JACK library is not loaded" : "no PipeWire daemon is running";
    endedBeforeStart = jackGaveUp;
    if (audio) statusState = "running";
    return audio != nullptr;
  }
  if (mode == "jack" || mode == "auto") audio = OpenJackAudio(request, jackWhy, jackGaveUp);
  // A JACK server that runs but refuses the client or does not answer is
  // an error: falling through to ALSA would hide it.
  bool jackRefused = !audio && jackWhy.rfind("the JACK server", 0) == 0;
  // A wait ended by a signal must return here in either mode; under "auto" the null back-end would
  // otherwise open and the run would start after all.
  if (jackGaveUp || (jackRefused && mode == "auto")) {
    endedBeforeStart = jackGaveUp;
    error = jackWhy;
    return false;
  }
  if (!audio && mode == "auto" && !OnPipeWireJackLayer()) {
    jackWhy += PipeWireRuns() ? PipeWireJackFolder().empty()
                                    ? "; PipeWire runs, but its JACK library is not installed (Debian: pipewire-jack)"
                                    : "; PipeWire's JACK library is not loaded"
                              : "; no PipeWire daemon is running";
  }
  if (!audio && (mode == "alsa" || mode == "auto")) audio = OpenAlsaAudio(request, alsaWhy);
  if (!audio && (mode == "null" || mode == "auto")) audio = OpenNullAudio(request);
  if (audio) {
    // Both reasons are filled only when JACK and ALSA were each tried without success, which
    // leaves null. If JACK opens, ALSA is not tried and alsaWhy stays empty.
    bool fellThrough = mode == "auto" && !jackWhy.empty() && !alsaWhy.empty();
    if (fellThrough) autoNote = " (" + jackWhy + "; " + alsaWhy + ")";
    statusState = fellThrough ? "silent, no JACK server, no ALSA device"
                  : mode == "null" ? "silent (--audio=null)"
                                   : "running";
    return true;
  }
  if (mode == "jack" || mode == "alsa") {
    error = mode == "jack" ? jackWhy : alsaWhy;
  } else {
    error = "--audio: expects auto, jack, pipewire, alsa, alsa:DEVICE or null, not \"" + o.audio + "\"";
  }
  return false;
}

}  // namespace

bool OpenAudioBackEnd(const MachineOptions& o, const ProgramInfo& info, std::unique_ptr<AudioHost>& audio,
                      std::string& error, bool& endedBeforeStart) {
  // These strings outlive a run, so a later boot in the same process must not show the state of
  // the one before.
  endedBeforeStart = false;
  autoNote.clear();
  statusBackEnd.clear();
  statusState.clear();
  CaptureFeeds feeds = o.input == "mic" ? CaptureFeeds::Mic : CaptureFeeds::Line;
  // Set up with the requested rate even for a program without audio, which returns next; repeated
  // below once the back-end's actual rate is known.
  AnalogPathInit(o.rate, feeds);
  if (!info.usesAudio) return true;
  bool ok = false;
  if (!o.in.empty()) {
    ok = OpenOffline(o, audio, error);
  } else if (!o.out.empty() || !o.outDac.empty()) {
    error = "--out and --out-dac need --in (offline runs take their input from a file)";
  } else {
    ok = OpenLive(o, audio, error, endedBeforeStart);
  }
  if (!ok) return false;
  AnalogPathInit(audio->rate(), feeds);
  statusBackEnd = BackEndName(*audio);
  if (audio->offline()) statusState = "offline render";
  return true;
}

namespace {

std::string Tenths(uint64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(nanos) / 1e9);
  return text;
}

// "running" with the connections that failed, counted.
std::string RunningState(const AudioHost& audio) {
  std::string failed = audio.Unconnected();
  if (failed.empty()) return statusState;
  unsigned n = 0;
  // Counts the " > " separators, one for each failed connection: "a > b, c > d" gives 2. The step
  // of 3 moves past the separator just found.
  for (size_t at = failed.find(" > "); at != std::string::npos; at = failed.find(" > ", at + 3)) ++n;
  return statusState + ", " + std::to_string(n) + (n == 1 ? " connection" : " connections") + " failed";
}

}  // namespace

// Starts from the fixed texts, then lets the gravest condition replace the state: a lost server
// before a stall, a stall before a stream that is gone, and only then the running text. Without a
// back-end the counts keep their defaults.
AudioStatus AudioStatusSnapshot() {
  AudioStatus status{statusBackEnd, statusState};
  status.keysDropped = KeysDropped();
  if (const AudioHost* audio = MachineAudio()) {
    const LiveAudioCounts counts = audio->Counts();
    status.xruns = counts.serverXruns;
    status.latePeriods = counts.latePeriods;
    status.lateSamples = counts.lateSamples;
    if (!audio->offline()) {
      SampleClockHold hold = SampleClockHolds();
      if (hold.lastSeconds > 0) {
        status.heldSeconds = hold.lastSeconds;
        status.heldReason = hold.forKey ? "file selector" : "busy";
      }
    }
    status.lostNanos = counts.lostNanos;
    std::string outage = Tenths(counts.outageNanos);
    // Short, so that the line keeps them on 80 columns beside the counts.
    if (counts.serverLost) status.state = "server lost " + outage + ", reconnecting";
    else if (counts.stalled) status.state = "stalled " + outage + (statusBackEnd == "alsa" ? ", no periods" : ", no cycles");
    else if (audio->failed()) status.state = "stopped, the stream is gone";
    else if (!audio->offline()) status.state = RunningState(*audio);
  }
  return status;
}

std::string AudioBackEndReport(const AudioHost* audio) {
  if (!audio || audio->offline()) return "";
  std::string line = "Audio: " + audio->describe() + autoNote;
  if (uint32_t period = audio->period(); period > LongPeriodFrames) {
    char each[32];
    // The floating constant keeps the fraction: 4096 frames at 48000 Hz give 85.3 ms. A rate of 0
    // falls back to 48000, which avoids a division by zero.
    std::snprintf(each, sizeof each, "%.1f", 1000.0 * period / (audio->rate() ? audio->rate() : 48000));
    line += "\nAudio: warning: period " + std::to_string(period) + " frames (" + each +
            " ms each way) is too long to play through; --period=" + std::to_string(PipeWireDefaultPeriod) +
            " lowers it" + (audio->periodIsServers() ? " (for every client of the server)" : "");
  }
  return line;
}
