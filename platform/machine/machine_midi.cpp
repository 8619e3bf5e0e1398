// Choice of the MIDI key back-end: --midi-in with the MIDI map of
// --midi-map, of midi-map.txt in the working folder, or the default map.
#include <unistd.h>

#include "platform/host/files/host_files.h"
#include "platform/machine/clock.h"
#include "platform/host/keys/midi_keys.h"
#include "platform/host/screen/terminal_session.h"
#include "platform/machine/machine_hosts.h"

namespace {

constexpr const char* FolderMapName = "midi-map.txt";

std::string report;

constexpr uint64_t MaxMapBytes = 16u << 20;  // far more rules than any pedal board has

// Only a regular file of a bounded size: a folder, a pipe or a device is
// refused (it could read as no rules, block the start or never end).
bool ReadMap(const std::string& file, MidiMap& map, std::string& error) {
  std::string text;
  if (!ReadRegularFile(file, MaxMapBytes, text, error)) {
    error = "--midi-map: " + error;
    return false;
  }
  if (ParseMidiMap(text, map, error)) return true;
  error = file + ": " + error;
  return false;
}

}  // namespace

bool OpenMidiBackEnd(const MachineOptions& o, const ProgramInfo& info, std::string& error) {
  if (!info.usesConsole || (o.midiIn.empty() && o.midiMap.empty())) return true;
  MidiMap map = DefaultMidiMap();
  std::string file = o.midiMap;
  if (file.empty() && ::access(FolderMapName, F_OK) == 0) file = FolderMapName;
  if (!file.empty() && !ReadMap(file, map, error)) return false;
  report.clear();
  if (o.midiIn.empty()) return true;  // the map was still checked
  if (GetClockMode() != ClockMode::Live) {
    error = "--midi-in: live runs only (an offline run takes its keys from --keys=FILE)";
    return false;
  }
  if (!OpenMidiKeys(o.midiIn, map, error)) return false;
  std::string source = o.midiIn == "jack" ? "jack, port zul33:midi_in" : o.midiIn;
  std::string rules = std::to_string(map.rules.size()) + (map.rules.size() == 1 ? " rule" : " rules");
  report = "MIDI in: " + source + ", map " + (file.empty() ? "default" : file) + " (" + rules + ")";
  return true;
}

std::string MidiBackEndReport() { return report; }

bool StartMidiBackEnd(std::string& error) { return StartMidiKeys(error, TerminalEndRequested); }

void CloseMidiBackEnd() { CloseMidiKeys(); }
