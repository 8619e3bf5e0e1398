// The terminal this process runs on: the modes it found there, the modes
// the screen and key back-ends change (raw input, alternate screen, hidden
// cursor, colours, kitty keyboard flags), and the way back, also from a
// signal or a crash. Standard input and standard output are the terminal.
#pragma once
#include <mutex>
#include <string>

bool TerminalIsTty(int fd);
// TERM names a terminal that takes escape sequences (not "dumb", not unset).
bool TerminalTakesSequences();
// Terminal size of standard output; false when unknown.
bool TerminalSize(int& columns, int& rows);

// Raw key input on standard input: no echo, no line editing, no signals from
// keys; output processing stays as it was so console text prints normally.
bool TerminalStartRawInput(std::string& error);

// All terminal output goes through this lock, so that the screen thread,
// console text and the mode switches never interleave.
std::mutex& TerminalOutputLock();
// Writes every byte (caller holds the lock); gives up quietly once the
// terminal is gone.
void TerminalWrite(const std::string& bytes);

// Whether the terminal answered the kitty keyboard query (set by the key
// back-end before the screen stage).
void TerminalSetKittyWanted(bool wanted);
// Under the lock: the alternate screen with the cursor hidden, the kitty
// flags pushed there when wanted; and back to the main screen.
void TerminalEnterScreen();
void TerminalLeaveScreen();
bool TerminalOnScreen();
bool TerminalKittyActive();
// Bumped whenever the screen must be drawn whole again (after a stop and
// continue of the process, for example).
unsigned TerminalScreenGeneration();

// Handlers for SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP and the crash
// signals: each gives the terminal back before the signal takes its course.
// Replacement files under way are put in place or removed (host_files.h).
void TerminalInstallSignalHandlers();
// With a request set, the first SIGTERM, SIGHUP or SIGINT only calls it (in
// the signal handler: it must be async-signal-safe) so that the run can end
// in order; the next one, or SIGQUIT, ends the process at once.
void TerminalSetEndRequest(void (*request)());
// A signal asked for the orderly end since the request was set.
bool TerminalEndRequested();
// Puts back the handlers found before (and forgets the request).
void TerminalRemoveSignalHandlers();
// Gives the terminal back (screen, keyboard flags, colours, cursor, input
// modes); safe to call more than once.
void TerminalRestore();
