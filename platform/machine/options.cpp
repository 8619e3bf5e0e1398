// Parsing of the machine options.
#include "platform/machine/options.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

namespace {

// Accepts plain decimal digits only: an empty string, a sign, a space or a hex prefix is refused.
// `value` is stored before the range test, so after a refusal for size it holds the number that
// was too large; callers use it only after a true result.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
  // At most 12 digits, leading zeros included, so the largest number is 999999999999 and strtoull
  // below cannot overflow.
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= max;
}

// Both parts are plain numbers, not a decimal fraction: "4.05" and "4.5" both give major 4, minor
// 5. The split is at the first dot, so "4.0.5" fails on the minor part "0.5", and "4." on an empty
// one. The outputs are written only once both parts are good.
bool ParseDsp(const std::string& text, uint8_t& major, uint8_t& minor) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  uint64_t a, b;
  if (!ParseUnsigned(text.substr(0, dot), 255, a) || !ParseUnsigned(text.substr(dot + 1), 255, b)) return false;
  major = uint8_t(a);
  minor = uint8_t(b);
  return true;
}

// Every machine option's name; any other "--" argument is refused as
// unknown, whether or not it has a value.
const char* const OptionNames[] = {
    "help", "in", "out", "out-dac", "out-format", "tail", "audio", "period", "latency", "rate", "input",
    "screen", "screen-dump", "keys", "midi-in", "midi-map", "mount", "memory", "sb", "dsp", "opl", "font",
    "web", "web-token-file",
};

// Whole names only, case included: no abbreviation is recognised.
bool KnownOption(const std::string& name) {
  for (const char* known : OptionNames)
    if (name == known) return true;
  return false;
}

}  // namespace

// Built from the table the parser checks against, so the two cannot disagree about which names
// exist.
std::vector<std::string> MachineOptionNames() { return {std::begin(OptionNames), std::end(OptionNames)}; }

// Fields of options not given keep the values `o` came with. A repeated option replaces the
// earlier value, except --mount, which adds one. On failure `o` keeps what the earlier arguments
// set, so the caller must not go on with it.
bool ParseMachineOptions(int argc, char** argv, MachineOptions& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Words and single-dash arguments belong to the program and are passed over. A bare "--" does
    // get through, with an empty name, and is refused as unknown.
    if (arg.rfind("--", 0) != 0) continue;
    std::string name = arg.substr(2), value;
    bool hasValue = false;
    // Only the first "=" splits, so "--out=a=b.wav" gives the name out and the value a=b.wav.
    // "--in=" counts as having a value, an empty one; whether that is acceptable is decided option
    // by option below.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Tested before a separate value is looked for, so an unknown option never swallows the
    // argument after it.
    if (!KnownOption(name)) {
      error = "--" + name + ": unknown machine option (see --help)";
      return false;
    }
    // --web alone serves the default address; its value comes only after "=",
    // so that a program argument after it stays the program's.
    if (!hasValue && name == "web") {
      value = "127.0.0.1:8033";
      hasValue = true;
    }
    // A next argument that begins with "-" is not taken, so such a value needs the "=" form. The
    // increment steps over the value, which would otherwise be read as an argument of its own.
    if (!hasValue && name != "help" && i + 1 < argc && argv[i + 1][0] != '-') {
      value = argv[++i];  // "--in FILE" as well as "--in=FILE"
      hasValue = true;
    }
    // Returns false itself, so that a case can set the message and leave the parser in one
    // statement.
    auto bad = [&](const std::string& why) {
      error = "--" + name + ": " + why;
      return false;
    };
    uint64_t number = 0;
    if (name == "help") {
      // Parsing goes on after --help, so a bad option later on the line still makes the whole call
      // fail.
      o.help = true;
    } else if (!hasValue) {
      return bad("needs a value (see --help)");
    } else if (name == "in") {
      o.in = value;
    } else if (name == "out") {
      o.out = value;
    } else if (name == "audio") {
      // The length test refuses "alsa:" with no device after it.
      bool alsaDevice = value.rfind("alsa:", 0) == 0 && value.size() > 5;
      if (value != "auto" && value != "jack" && value != "pipewire" && value != "alsa" && value != "null" && !alsaDevice)
        return bad("expects auto, jack, pipewire, alsa, alsa:DEVICE or null");
      o.audio = value;
    } else if (name == "period") {
      // ParseUnsigned checks the upper limit and must run first, as it sets the number compared
      // with the lower one. Since 0 is refused, a period of 0 can go on meaning that none was
      // asked for.
      if (!ParseUnsigned(value, 4096, number) || number < 16) return bad("expects a period from 16 to 4096 frames");
      o.period = uint32_t(number);
    } else if (name == "latency") {
      if (value != "cycle" && value != "period") return bad("expects cycle or period");
      o.latency = value;
    } else if (name == "rate") {
      if (!ParseUnsigned(value, 192000, number) || number < 4000) return bad("expects a rate from 4000 to 192000 Hz");
      o.rate = uint32_t(number);
      // Tells a requested 44100 from the default, which is the same number.
      o.rateGiven = true;
    } else if (name == "screen") {
      if (value != "auto" && value != "none" && value != "terminal") return bad("expects auto, none or terminal");
      o.screen = value;
    } else if (name == "screen-dump") {
      o.screenDump = value;
    } else if (name == "keys") {
      o.keys = value;
    } else if (name == "midi-in") {
      // An empty midiIn means that no MIDI input was asked for, so an empty value must not pass as
      // a source.
      if (value.empty()) return bad("expects jack or the path of a MIDI device or FIFO");
      o.midiIn = value;
    } else if (name == "midi-map") {
      if (value.empty()) return bad("expects the path of a MIDI map file");
      o.midiMap = value;
    } else if (name == "mount") {
      // The length is tested first, so that both characters looked at exist and at least one is
      // left for the path.
      if (value.size() < 3 || value[1] != ':' || !std::isalpha(static_cast<unsigned char>(value[0])))
        return bad("expects X:PATH, for example D:/home/me/music");
      // "d:/music" is stored as 'D' and "/music". The cast matters because toupper is undefined
      // for a negative char.
      o.mounts.emplace_back(char(std::toupper(static_cast<unsigned char>(value[0]))), value.substr(2));
    } else if (name == "memory") {
      if (!ParseUnsigned(value, 0x7FFFFFFF, number)) return bad("expects a number of bytes");
      o.memory = uint32_t(number);
    } else if (name == "sb") {
      if (value == "none") {
        // sbBase is left alone here; a later --sb=240 puts the card back.
        o.sbPresent = false;
      } else if (value == "220" || value == "240" || value == "260" || value == "280") {
        o.sbPresent = true;
        // The digits are hexadecimal: "220" becomes 0x220, which is 544.
        o.sbBase = uint16_t(std::strtoul(value.c_str(), nullptr, 16));
      } else {
        return bad("expects 220, 240, 260, 280 or none");
      }
    } else if (name == "dsp") {
      if (!ParseDsp(value, o.dspMajor, o.dspMinor)) return bad("expects MAJOR.MINOR, for example 4.05");
    } else if (name == "opl") {
      if (value != "opl3" && value != "opl2" && value != "none") return bad("expects opl3, opl2 or none");
      o.opl = value;
    } else if (name == "input") {
      if (value != "line" && value != "mic") return bad("expects line or mic");
      o.input = value;
    } else if (name == "out-dac") {
      o.outDac = value;
    } else if (name == "out-format") {
      if (value != "pcm16" && value != "float") return bad("expects pcm16 or float");
      o.outFormat = value;
    } else if (name == "tail") {
      char* end = nullptr;
      o.tail = std::strtod(value.c_str(), &end);
      // The whole text must be a number: "2s" stops at the s, and an empty value converts nothing.
      // The range is written as a negated test so that NaN, for which both comparisons are false,
      // is refused too.
      if (end == value.c_str() || *end != 0 || !(o.tail >= 0 && o.tail <= 3600)) return bad("expects seconds from 0 to 3600");
    } else if (name == "web") {
      // Only "--web=" gets here empty, as a bare --web was given its address above.
      if (value.empty()) return bad("expects ADDR:PORT, for example 0.0.0.0:8033");
      o.web = value;
    } else if (name == "web-token-file") {
      if (value.empty()) return bad("expects the path of a file holding the token");
      o.webTokenFile = value;
    } else if (name == "font") {
      if (value != "437" && value != "865" && value != "866") return bad("expects 437, 865 or 866");
      o.font = uint16_t(std::strtoul(value.c_str(), nullptr, 10));
    }
  }
  // Each option was checked alone. Conflicts between options are left to the code that uses them,
  // as OpenMidiBackEnd does for --midi-in outside a live run.
  return true;
}

// The ranges and defaults in this text are typed by hand: a change to a check in
// ParseMachineOptions or to a default in MachineOptions has to be repeated here. An empty usage
// adds no second space after the program's name.
std::string MachineHelpText(const std::string& program, const std::string& usage) {
  return "Usage: " + program + (usage.empty() ? "" : " " + usage) + " [machine options]\n"
         "\n"
         "The program runs on an emulated PC; these options set up the machine:\n"
         "  --in=FILE          offline: the card's line input from an audio file\n"
         "                     (virtual time; the run ends when the input ends;\n"
         "                     a mono file feeds both line channels)\n"
         "  --out=FILE         offline: the card's line output, stereo WAV\n"
         "  --out-format=FMT   pcm16 (16-bit, the default) or float (32-bit)\n"
         "  --out-dac=FILE     offline: the DSP's own output bytes, 8-bit mono WAV\n"
         "  --tail=SECONDS     offline: silence after the input, for tails to ring out\n"
         "  --input=SOURCE     what the host's capture feeds: line (default) or mic\n"
         "  --audio=MODE       live audio: auto (a JACK server if one runs, else\n"
         "                     PipeWire, else ALSA, else null), jack, pipewire,\n"
         "                     alsa, alsa:DEVICE, or null (silence paced by the clock)\n"
         "  --period=FRAMES    live: the period to ask for, 16 to 4096 frames; on\n"
         "                     PipeWire the node's latency (default 128), on a JACK\n"
         "                     server a new period for all its clients (default:\n"
         "                     the server's own)\n"
         "  --latency=MODE     live: cycle (default: the output of a period in the\n"
         "                     cycle that captured it) or period (one period later)\n"
         "  --rate=HZ          the DSP's sample rate (default: the device's, 44100\n"
         "                     for null, the input file's offline); resampled when\n"
         "                     the device or the file runs at another\n"
         "  --screen=MODE      auto, terminal or none\n"
         "  --screen-dump=FILE at exit, the last screen as text and attributes\n"
         "  --keys=MODE|FILE   auto, terminal, none, or a key script:\n"
         "                     one event a line, \"SECONDS down|up|tap KEY\"\n"
         "  --midi-in=SOURCE   live: MIDI messages press keys; jack (the port\n"
         "                     zul33:midi_in) or the path of a raw MIDI device\n"
         "                     or FIFO (/dev/snd/midiC1D0, /dev/midi1)\n"
         "  --midi-map=FILE    which messages press which keys (default: midi-map.txt\n"
         "                     in the working folder when there is one, else\n"
         "                     program change 0 to 11 taps F1 to F12); one rule a\n"
         "                     line, \"pc N tap KEY\", \"cc N [>=V] tap KEY\",\n"
         "                     \"note N [>=V] tap KEY\", \"ch C\" before one for\n"
         "                     channel C only\n"
         "  --mount=X:PATH     drive X: is the host folder PATH (C: is / by default)\n"
         "  --memory=BYTES     the program's heap (default 16777216)\n"
         "  --sb=PORT          card base port 220, 240, 260, 280, or none\n"
         "  --dsp=MAJOR.MINOR  DSP version the card reports (default 4.05)\n"
         "  --opl=CHIP         the FM chip: opl3 (default), opl2 or none\n"
         "  --font=CODEPAGE    the display card's font: 437 (default), 865 or 866\n"
         "  --web[=ADDR:PORT]  live: the console in a web browser as well, at\n"
         "                     http://ADDR:PORT/ (default 127.0.0.1:8033); any address\n"
         "                     but loopback asks for the token the start-up report\n"
         "                     shows in the address to open\n"
         "  --web-token-file=FILE  the browser's token: the first line of FILE\n"
         "                     (16 to 128 letters, digits, - or _), else a new one\n"
         "                     each run\n"
         "  --help             this text\n"
         "\n"
         "Exit status: 0 after an orderly end, 1 when the program or the machine\n"
         "refuses or fails, and the error number after a run-time error.\n";
}
