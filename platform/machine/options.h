// Machine options: the command-line arguments that begin with "--". The
// program never sees their meaning; it ignores them like any unknown argument.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct MachineOptions {
  std::string in;             // --in=FILE: offline, virtual time
  std::string out;            // --out=FILE
  std::string audio = "auto"; // --audio=auto|jack|pipewire|alsa|alsa:DEVICE|null
  uint32_t rate = 44100;      // --rate=HZ
  bool rateGiven = false;
  uint32_t period = 0;        // --period=FRAMES asked of the server (0: its own, 128 on PipeWire)
  std::string latency = "cycle";  // --latency=cycle|period: live output in the capture's cycle or one later
  std::string screen = "auto";  // --screen=auto|none|terminal
  std::string screenDump;       // --screen-dump=FILE
  std::string keys = "auto";    // --keys=auto|none|terminal|FILE
  std::string midiIn;           // --midi-in=jack|PATH: MIDI messages press keys
  std::string midiMap;          // --midi-map=FILE (else midi-map.txt when present)
  std::vector<std::pair<char, std::string>> mounts;  // --mount=X:PATH
  uint32_t memory = 16u << 20;  // --memory=BYTES: the program's heap
  bool sbPresent = true;        // --sb=220|240|260|280|none
  uint16_t sbBase = 0x220;
  uint8_t dspMajor = 4;         // --dsp=MAJOR.MINOR
  uint8_t dspMinor = 5;
  std::string opl = "opl3";     // --opl=opl3|opl2|none
  std::string input = "line";   // --input=line|mic: what the host capture feeds
  std::string outDac;           // --out-dac=FILE: the DSP's own output bytes
  std::string outFormat = "pcm16";  // --out-format=pcm16|float
  double tail = 0;              // --tail=SECONDS of silence after the input
  uint16_t font = 437;          // --font=437|865|866: the glyphs the terminal shows
  std::string web;              // --web[=ADDR:PORT]: the console in a web browser ("" without)
  std::string webTokenFile;     // --web-token-file=FILE: the token the browser must bring
  bool help = false;
  bool virtualTime = false;     // not an option: tests ask for virtual time without an input file
};

// Parses every "--" argument; returns false with a message on a bad one.
bool ParseMachineOptions(int argc, char** argv, MachineOptions& options, std::string& error);
// The name of every machine option, without its "--".
std::vector<std::string> MachineOptionNames();
std::string MachineHelpText(const std::string& program, const std::string& usage);
