// Start-up and shutdown of zul33 around its main loop.
#pragma once
#include <string>

// Runs start-up steps 1 to 26 up to the main loop. False when the program
// refused to run (the refusal is printed); the caller then exits with 0.
bool Startup(int argc, char** argv);
void Shutdown();
// After a run-time error in the screen stage: keyboard, timer and video
// are given back before the error is reported.
void RestoreAfterFatalError();
// The file name of the last "-t" or "-m" argument ("" when none).
std::string OptionFileName(int argc, char** argv, char letter);
