// The FM synthesis library, loaded when the chip first has to sound instead
// of at every start: a render with no song, or with the chip switched off,
// never maps nor relocates it. The synthesizer calls the library's functions
// under their own names; they jump through a table filled at loading.
#pragma once
#include <string>

// Loads the library (once; later calls give the first answer). False with
// the reason (which library, and why it cannot be used) when it is not there.
bool LoadFmLibrary(std::string& error);
// The library is loaded; cheap enough for every register write.
bool FmLibraryLoaded();
