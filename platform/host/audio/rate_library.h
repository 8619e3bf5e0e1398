// The sample-rate converter's library, loaded when a run first converts a
// rate (--rate other than the file's or the device's) instead of at every
// start. The back-ends call its functions under their own names; they jump
// through a table filled at loading.
#pragma once
#include <string>

// Loads the library (once; later calls give the first answer). False with
// the reason (which library, and why it cannot be used) when it is not there.
bool LoadRateLibrary(std::string& error);
