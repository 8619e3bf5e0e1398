// Boot order of the emulated PC and the life of one run.
#include "platform/machine/machine.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>

#include "platform/bios/bios.h"
#include "platform/machine/clock.h"
#include "platform/dos/dos.h"
#include "platform/host/audio/opl_synth.h"
#include "platform/host/audio/pipewire_jack.h"
#include "platform/host/keys/key_input.h"
#include "platform/host/screen/terminal_session.h"
#include "platform/machine/interrupts.h"
#include "platform/devices/kbc8042.h"
#include "platform/machine/machine_hosts.h"
#include "platform/bios/memory.h"
#include "platform/devices/opl3.h"
#include "platform/devices/pic8259.h"
#include "platform/devices/pit8254.h"
#include "platform/machine/ports.h"
#include "platform/dos/runtime.h"
#include "platform/machine/sample_clock.h"
#include "platform/devices/sb16_mixer.h"
#include "platform/devices/sb_dsp.h"

namespace {

constexpr uint64_t EscRepeatNanos = 500000000ull;
constexpr int EscPressLimit = 40;

MachineOptions options;
std::unique_ptr<AudioHost> audio;
bool booted = false;
const ProgramInfo* program = nullptr;
int escPresses = 0;
const char* escReason = "after its input ended";
bool liveAudioRan = false;
LiveAudioCounts finalCounts;
SampleClockHold finalHold;
bool discardOutputs = false;
bool outputFailed = false;
bool endedBeforeStart = false;

std::string HostCwd() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "/";
}

// The program file as DOS places it: NAME.EXE in the folder the run started
// in, where the user's files are (the real binary sits in a build tree). The
// file selector starts there and returns there after a cancel.
std::string HostProgramPath(const std::string& cwd, const char* name) {
  std::string file;
  for (const char* c = name; *c; ++c) file += char(std::toupper(static_cast<unsigned char>(*c)));
  return (cwd == "/" ? "" : cwd) + "/" + file + ".EXE";
}

// The machine's own finger on Esc: pressed when the input has ended or when
// an offline wait has nothing left to wait for. A program that still does
// not end is stopped after a while rather than left hanging.
void PressEsc() {
  if (++escPresses > EscPressLimit) {
    throw MachineExit{MachineFailureStatus, std::string(program->name) + ": the program did not end " + escReason + "\n"};
  }
  KbcSendByte(0x01);
  KbcSendByte(0x81);
}

void RepeatEsc() {
  PressEsc();
  ScheduleEvent(MachineNanos() + EscRepeatNanos, RepeatEsc, true);
}

// A first SIGTERM, SIGHUP or SIGINT ends the run as Esc does, pressed as
// often as it takes (the first closes a dialog, say). Offline the presses
// are bounded as at the end of the input; live a second signal ends it.
void EndBySignal() {
  if (GetClockMode() == ClockMode::Offline) {
    escReason = "after a signal";
    PressEsc();
  } else {
    KbcSendByte(0x01);
    KbcSendByte(0x81);
  }
  ScheduleEvent(MachineNanos() + EscRepeatNanos, EndBySignal, true);
}

// An output that could not take what was written (a full disk) can no
// longer come out whole: the run ends here, as a failure, before the
// program's shutdown writes anything more (the old files stay as they were).
[[noreturn]] void EndOnOutputCut() {
  throw MachineExit{MachineFailureStatus, std::string(program->name) +
                                              ": the render stopped: an output could not be written (disk full?)\n"};
}

// The FM chip had to sound (a song started) and its synthesis library is
// not there: the run ends here, as a failure, naming it.
const char* const FmLibraryNeeded = ": the FM chip cannot sound without it (--opl=none runs without the chip)";

[[noreturn]] void EndOnMissingFmLibrary(const std::string& reason) {
  throw MachineExit{MachineFailureStatus, std::string(program->name) + ": " + reason + FmLibraryNeeded + "\n"};
}

// The main loop runs at real-time priority while the program handles the
// keyboard itself: its loop polls keys and samples. With the BIOS handler
// back (a dialog, the end of the run) it waits on the BIOS and on files,
// at normal priority, until the program takes the keyboard again.
InterruptHandler biosKeyboard = nullptr;

void OnVectorSet(uint8_t number, InterruptHandler handler) {
  if (number == 0x09 && biosKeyboard) SampleClockMainLoopRealtime(handler != biosKeyboard);
}

void BootDevices() {
  Pic8259Init();
  Pit8254Init();
  Kbc8042Init();
  BiosInit();
  biosKeyboard = GetVector(0x09);
  SbDspInit(SbDspConfig{options.sbPresent, options.sbBase, options.dspMajor, options.dspMinor});
  OplSynthOnMissingLibrary(EndOnMissingFmLibrary);
  OplSynthesis synthesis{OplSynthReset, OplSynthPrepare, OplSynthWrite, OplSynthRender, OplSynthResting,
                         OplSynthSkipFrames};
  Opl3Init(options.opl, options.sbPresent, options.sbBase, synthesis);  // after the DSP: takes over base + 0..3
  if (options.sbPresent) Sb16MixerInit(options.sbBase);
}

}  // namespace

bool MachineBoot(const MachineOptions& o, const ProgramInfo& info, std::string& error) {
  MachineHalt();
  options = o;
  program = &info;
  escPresses = 0;
  escReason = "after its input ended";
  liveAudioRan = false;
  endedBeforeStart = false;
  discardOutputs = outputFailed = false;
  ClearMemory();
  ReleaseAllPorts();
  ClearVectors();
  SetPortLogging(false);
  bool live = o.in.empty() && !o.virtualTime;
  ClockInit(live ? ClockMode::Live : ClockMode::Offline);
  // Live, the chip's first sound may come on the scheduler's thread, which
  // must not stop to load a library: a live run loads it before it starts.
  if (live && o.opl != "none" && !OplSynthLoadLibrary(error)) {
    error += FmLibraryNeeded;
    return false;
  }
  BootDevices();
  std::string cwd = HostCwd();
  DosInit(DosOptions{o.mounts, cwd, HostProgramPath(cwd, info.name), info.usesConsole ? o.font : uint16_t(0)});
  RuntimeInit(o.memory);
  KeyInputOpen();
  // Whatever signal ends a console program, the terminal and the files come
  // back in order; the first SIGTERM, SIGHUP or SIGINT ends it as Esc does,
  // also while a back-end still waits for its server (the start then ends).
  if (info.usesConsole) {
    TerminalInstallSignalHandlers();
    SetClockRequestHook(EndBySignal);
    TerminalSetEndRequest(RaiseClockRequest);
  }
  if (!OpenMidiBackEnd(o, info, error)) return false;
  if (!OpenAudioBackEnd(o, info, audio, error, endedBeforeStart)) return false;
  Opl3SetOutputRate(audio ? audio->rate() : 0);
  SampleClockInit(audio.get(), RepeatEsc, EndOnOutputCut);
  SetVectorChangeHook(OnVectorSet);
  if (GetClockMode() == ClockMode::Offline) SetIdleHook(PressEsc);
  if (!OpenConsoleBackEnds(o, info, error)) return false;
  booted = true;
  if (audio && !audio->offline()) Opl3PrepareRender();
  if (audio && !audio->Start(error)) {
    endedBeforeStart = TerminalEndRequested();
    return false;
  }
  if (!StartMidiBackEnd(error)) {
    endedBeforeStart = TerminalEndRequested();
    return false;
  }
  if (std::string line = AudioBackEndReport(audio.get()); !line.empty()) RtWriteLn(line);
  if (std::string line = MidiBackEndReport(); !line.empty()) RtWriteLn(line);
  if (std::string line = WebBackEndReport(); !line.empty()) RtWriteLn(line);
  ClockStart();
  return true;
}

void MachineHalt() {
  CloseMidiBackEnd();  // also after a boot that failed before the rest was up
  if (!booted) {
    TerminalRemoveSignalHandlers();
    return;
  }
  booted = false;
  ClockStop();
  Pit8254Stop();
  CloseConsoleBackEnds();
  KeyInputClose();
  SampleClockFinish();
  if (audio && discardOutputs) audio->DiscardOutputs();
  if (audio) audio->Stop();
  liveAudioRan = audio && !audio->offline();
  if (liveAudioRan) {
    finalCounts = audio->Counts();
    finalHold = SampleClockHolds();
  }
  if (audio && audio->writeFailed()) outputFailed = true;
  SetVectorChangeHook(nullptr);
  SampleClockInit(nullptr, nullptr);
  audio.reset();
  Opl3SetOutputRate(0);
  DosCloseAll();
  if (!FinishConsoleBackEnds(options)) outputFailed = true;
  TerminalRemoveSignalHandlers();
}

void MachineDiscardOutputs() { discardOutputs = true; }
bool MachineEndedBeforeStart() { return endedBeforeStart; }
bool MachineOutputFailed() { return outputFailed; }

const MachineOptions& MachineOptionsInUse() { return options; }
AudioHost* MachineAudio() { return audio.get(); }

namespace {

std::string Times(uint32_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

std::string Seconds(uint64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(nanos) / 1e9);
  return text;
}

}  // namespace

std::string MachineXrunReport() {
  if (!liveAudioRan) return "";
  const LiveAudioCounts& c = finalCounts;
  std::string text = "Audio xruns: " + std::to_string(c.serverXruns) + " (server), late: " +
                     std::to_string(c.latePeriods) + " periods, " + std::to_string(c.lateSamples) + " samples";
  if (finalHold.totalSeconds > 0) {
    char held[96];
    std::snprintf(held, sizeof held, "\nAudio held: %.1f s while the program stood still (%s)", finalHold.totalSeconds,
                  finalHold.forKey ? "the last time: file selector" : "the last time: busy");
    text += held;
  }
  // The silence of the outages is told once, on the first line that applies.
  std::string lost = ", " + Seconds(c.lostNanos) + " of sound";
  if (c.serverLosses > 0) {
    text += "\nAudio: " + std::string(LiveServerNoun()) + " was lost " + Times(c.serverLosses) + lost + ", back " +
            Times(c.serverReturns) + (c.serverLost ? ", gone at the end" : "");
    lost.clear();
  }
  if (c.stalls > 0) {
    text += "\nAudio: the stream stalled " + Times(c.stalls) + lost + (c.stalled ? ", stalled at the end" : "");
  }
  return text;
}

std::string MachineKeysReport() {
  uint64_t dropped = KeysDropped();
  if (dropped == 0) return "";
  return "Keys dropped: " + std::to_string(dropped) + " (they came faster than the program could take them)";
}

