// Start-up and shutdown, in the order the console relies on.
#include "shell/startup.h"

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "audio/sound_card.h"
#include "config/config_file.h"
#include "console/file_selector.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "midi/midi_player.h"
#include "mixer/mixer.h"
#include "mixer/mixer_panel.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_find.h"
#include "platform/machine/interrupts.h"
#include "platform/bios/memory.h"
#include "platform/dos/runtime.h"
#include "shell/file_helpers.h"
#include "shell/program_state.h"
#include "textview/text_store.h"

namespace {

constexpr uint32_t FmBankSize = 1408;
constexpr int32_t BlocksNeeded = 2 * delayLength + PresetCount * 827 + 672 + 1024;  // 71620
constexpr uint16_t HeapOverflow = 203;

bool screenStage = false;

void PrintBanner() {
  RtWriteLn("ZUL33.Exe [-mMIDIFile] [-tTXTFile]");
  RtWriteLn(programTitle);
  RtWriteLn("(c) 2026 The zul33 project, free software");
  RtWriteLn("Web page : https://zul33.example.org");
  RtWriteLn("E-mail   : zul33@example.org");
}

void* Allocate(uint32_t size) {
  void* block = RtGetMem(size);
  if (!block) RtRunError(HeapOverflow, "Startup");
  return block;
}

void Refuse(const char* message) {
  RtWriteLn(message);
  RtWriteLn();
}

void VideoMode3() {
  Registers r;
  r.ax = 0x0003;
  Intr(0x10, r);
}

void HideCursor() {
  Registers r;
  r.ax = 0x0100;
  r.cx = 0x0120;  // start line 1, end line 0x20: no cursor on VGA
  Intr(0x10, r);
}

// Why the configuration does not open for reading and writing: missing, or
// marked read-only (which counts as missing), or there but on a folder or
// drive that cannot be written, where the save at the end would fail.
const char* ConfigRefusal() {
  DosSearchRec rec;
  bool present = FileExists(configFileName) && DosFindFirst(configFileName, 0, rec) == doserr::Ok;
  if (present && !(rec.attr & dosattr::ReadOnly)) return "File ZUL33.CFG cannot be saved: its folder cannot be written";
  return "File ZUL33.CFG Not Found";
}

std::string CurrentDirectoryWithDrive() {
  std::string dir;
  if (uint16_t err = DosGetCurrentDir(0, dir)) FileError(err, "Startup");
  return std::string(1, char('A' + DosGetDrive())) + ":\\" + dir;
}

void ChangeToLaunchDir() {
  if (launchDir.size() >= 2 && launchDir[1] == ':') DosSetDrive(uint8_t(launchDir[0] - 'A'));
  if (uint16_t err = DosChangeDir(launchDir)) FileError(err, "Shutdown");
}

}  // namespace

std::string OptionFileName(int argc, char** argv, char letter) {
  std::string name;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == letter) name = arg.substr(2);
  }
  return name;
}

bool Startup(int argc, char** argv) {
  ResetKeyFlags();
  InitFileSelector();
  PrintBanner();
  RtWriteLn();
  RtWriteLn("Memory available  : " + std::to_string(RtMaxAvail()));
  RtWriteLn();
  if (!DetectCard()) {
    RtWriteLn("  Sorry, this program need Sound Blaster");
    return false;
  }
  RtWriteLn("  Sound Blaster found");
  RtWriteLn();
  RtWriteLn(std::string("  Type            : ") + CardTypeName(soundCard.cardType));
  RtWriteLn("  DSP Version     : " + std::to_string(soundCard.dspMajor) + "." + std::to_string(soundCard.dspMinor));
  RtWriteLn("  Base Address    : " + HexWord(soundCard.basePort) + "h");
  RtWriteLn();
  DspReset();
  if (!FileExists("FM.DAT")) return Refuse("File FM.DAT not found"), false;
  if (FileSize("FM.DAT") != FmBankSize) return Refuse("File FM.DAT damaged"), false;
  InitFm();
  if (!FileExists(configFileName, dosmode::ReadWrite)) return Refuse(ConfigRefusal()), false;
  if (FileSize(configFileName) != ConfigFileSize) return Refuse("File ZUL33.CFG Damaged"), false;
  if (int32_t(RtMemAvail()) < BlocksNeeded) return Refuse("Not enough memory for delay buffer and presets"), false;

  RtWriteLn("Initialize memory for delay buffer and presets");
  RtWriteLn();
  delayBuffer = static_cast<int16_t*>(Allocate(2 * delayLength));
  for (uint32_t i = 0; i < delayLength; ++i) delayBuffer[i] = 0;
  for (auto& table : presetTables) table = static_cast<PresetTable*>(Allocate(sizeof(PresetTable)));
  presetParams = static_cast<PresetParams*>(Allocate(PresetCount * sizeof(PresetParams)));
  codePageTables = static_cast<uint8_t*>(Allocate(1024));
  filter1Last = filter2Last = 0;
  writeIndex = 0;

  RtWriteLn(std::string("Load CFG File     : ") + configFileName);
  RtWriteLn();
  LoadConfig();
  ApplyMixer();

  textFileName = OptionFileName(argc, argv, 't');
  if (!textFileName.empty()) {
    RtWriteLn("Loading TXT File  : " + textFileName);
    RtWriteLn();
  }
  LoadText(textFileName);
  midiFileName = OptionFileName(argc, argv, 'm');
  if (!midiFileName.empty()) {
    RtWriteLn("Loading MIDI file : " + midiFileName);
    RtWriteLn();
  }
  midiLoaded = LoadMidi(midiFileName) ? 1 : 0;

  screenStage = true;
  VideoMode3();
  HideCursor();
  colourTextOn = 1;
  meterOn = 1;
  launchDir = CurrentDirectoryWithDrive();
  codePage = 1;
  RedrawScreen();
  InstallKeyboard();
  tickSnapshot = BiosTickCount();
  DrawPresetRow();
  DrawSwitchRows();
  DrawVolumeRow();
  if (midiLoaded) StartPlayback();
  ClearKeyPressed();
  return true;
}

void Shutdown() {
  RestoreKeyboard();
  VideoMode3();
  ChangeToLaunchDir();
  if (textLoaded) FreeText();
  if (midiLoaded) UnloadMidi();
  midiLoaded = 0;
  SaveConfig();
  screenStage = false;
  RtFreeMem(codePageTables);
  RtFreeMem(presetParams);
  for (int p = PresetCount - 1; p >= 0; --p) RtFreeMem(presetTables[p]);
  RtFreeMem(delayBuffer);
  codePageTables = nullptr;
  presetParams = nullptr;
  for (auto& table : presetTables) table = nullptr;
  delayBuffer = nullptr;
  PrintBanner();
  RtWriteLn("Thanks... Byete...");
}

void RestoreAfterFatalError() {
  if (!screenStage) return;
  screenStage = false;
  if (KeyboardInstalled()) RestoreKeyboard();
  if (midiLoaded) StopPlayback();
  VideoMode3();
}
