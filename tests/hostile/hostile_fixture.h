// Helpers for the tests of hostile use: a run folder with an input file,
// runs of the built programs (through the shell, or started directly so that
// a test can signal them), and checks that a WAV file is whole.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_machine.h"

// A run folder (FM.DAT, the unity zul33.cfg) with "in.wav": `samples`
// 8-bit mono samples at 8000 Hz.
std::string HostileFolder(const std::string& tag, size_t samples = 8000);
// Runs zul33 offline (--screen=none) in `dir` through the shell; standard
// output and standard error come back together.
int RunZul33(const std::string& dir, const std::string& args, std::string* output = nullptr);
// The size of a file, -1 when there is none.
long long FileBytes(const std::string& path);
// Whether a WAV file's RIFF and data sizes agree with its length.
bool WavIsWhole(const std::string& path);
// Names in the folder that end in ".$$$" (files being replaced).
std::vector<std::string> TemporaryNames(const std::string& dir);

// A program started in a folder with every signal at its default action,
// standard output and standard error into the file "run.log" there.
class StartedProgram {
 public:
  StartedProgram(const std::string& dir, const std::vector<std::string>& argv);
  ~StartedProgram();
  int pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the end: the exit status, or 128 + the signal that ended it.
  int Wait();

 private:
  int pid_ = -1;
  bool waited_ = false;
};

// Waits (up to 60 s) until `ready` holds; false when it never did.
bool WaitUntil(const std::function<bool()>& ready);
