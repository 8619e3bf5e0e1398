// The libraries of live audio, loaded when a live run first asks for them:
// JACK's client library (the JACK server's, or PipeWire's when the process
// runs on its JACK layer) and ALSA's. An offline render never loads them.
#pragma once
#include <string>

// Load the library before the first call into it; false with the reason
// (which library, and why it cannot be used) when it is not there.
bool LoadJackLibrary(std::string& error);
bool LoadAlsaLibrary(std::string& error);
// The file JACK's client library was loaded from ("" before it is loaded).
std::string JackLibraryFile();
// Whether it was loaded, asking the loader nothing.
bool JackLibraryLoaded();
