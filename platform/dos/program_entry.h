// What the machine needs to know of the program it runs. Each program
// defines these two symbols; the machine calls ProgramEntry on its main
// thread once the devices are up.
#pragma once

struct ProgramInfo {
  const char* name;    // for messages and --help
  const char* usage;   // the program's own arguments
  bool usesConsole;    // full-screen console and live keys (zul33) or plain text (zulconv)
  bool usesAudio;      // opens the audio back-ends
  // Files the program keeps in its current folder, which no output of the
  // machine may overwrite (nullptr-terminated; nullptr for none).
  const char* const* ownFiles;
  // Letters of the program's arguments "-XNAME" that name a file it reads
  // (a DOS name), which no output of the machine may overwrite; nullptr for none.
  const char* fileArgs;
};

extern const ProgramInfo programInfo;
int ProgramEntry(int argc, char** argv);
