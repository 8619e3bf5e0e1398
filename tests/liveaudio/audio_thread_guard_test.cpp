// Nothing on the real-time threads allocates, frees, waits for a mutex or
// makes a blocking system call: zul33 runs live with the FM chip playing
// and a guard library preloaded that reports any of these inside a JACK
// process callback or an ALSA period, and on the main loop while it runs at
// real-time priority, while keys are pressed.
#include <gtest/gtest.h>

#include <cstdio>

#include "liveaudio/jack_fixture.h"
#include "midi/midi_fixture.h"
#include "support/test_machine.h"

namespace {

// A run folder with a sine bank, the MIDI volume up and a note held for
// seconds, so that the FM chip is heard from the first period on.
std::string MidiRunFolder(const std::string& tag) {
  std::string dir = MakeTempDir(tag);
  WriteHeardSongFiles(dir);
  uint16_t ticks = 2000;
  WriteFileBytes(dir + "/SONG.MID", Song(0, 1, 96, {Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x45,
                                                          0x7F, uint8_t(0x80 | ticks >> 7), uint8_t(ticks & 0x7F), 0x80,
                                                          0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00})}));
  return dir;
}

const std::string GuardEnv =
    std::string("LD_PRELOAD='") + AUDIO_THREAD_GUARD + "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";

// The guard's closing count: callbacks watched, what happened in them and
// on the real-time main loop, and how long the main loop was real-time.
void ExpectCleanCallbacks(const std::string& output, double mainSeconds = 0.5) {
  size_t at = output.rfind("audio thread guard: ");  // the closing count comes last
  ASSERT_NE(at, std::string::npos) << "the guard was not loaded\n" << output;
  unsigned long long callbacks = 0, violations = 0, onMain = 0;
  double realtime = 0;
  ASSERT_EQ(std::sscanf(output.c_str() + at,
                        "audio thread guard: %llu callbacks, %llu allocations or locks, %llu of them on the main loop "
                        "(real-time for %lf s)",
                        &callbacks, &violations, &onMain, &realtime),
            4)
      << output;
  EXPECT_GT(callbacks, 50u) << "the guard saw too few callbacks";
  EXPECT_GE(realtime, mainSeconds) << "the main loop was not watched at real-time priority";
  EXPECT_EQ(violations, 0u) << output;
}

// Keys for every row the main loop redraws: presets (the preset row), the
// mixer's switches and gains (the switch rows), the views (the whole
// screen), a volume and a parameter; they reach the program on its key
// passes, on the main loop.
const std::string KeyPresses =
    "1.0 tap F2\n1.1 tap F3\n1.2 tap 1\n1.3 tap 2\n1.4 tap Q\n1.5 tap U\n1.6 tap G\n1.7 tap H\n1.8 tap F\n"
    "1.9 tap F4\n2.0 tap Up\n2.1 tap Down\n2.2 tap F12\n2.3 tap F1\n";

TEST(AudioThreadGuard, AlsaPeriodsNeitherAllocateNorLock) {
  std::string dir = MidiRunFolder("guardalsa");
  std::string script = KeyPresses + "2.6 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", Bytes(script.begin(), script.end()));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && " + GuardEnv + " timeout 60 '" + ZUL33_BIN +
                              "' --screen=none --keys=keys.txt --audio=alsa:null --rate=32000 -mSONG.MID 2>&1",
                          &out);
  EXPECT_EQ(status, 0) << out;
  ExpectCleanCallbacks(out);
}

TEST(AudioThreadGuard, JackProcessCallbacksNeitherAllocateNorLock) {
  JackServer server;
  if (!server.up()) GTEST_SKIP() << "jackd -d dummy did not start";
  std::string dir = MidiRunFolder("guardjack");
  // Resampled, in the same cycle: every path of the callback.
  Zul33Run run(server.name(), dir, KeyPresses + "2.6 tap Esc\n", "--audio=jack --rate=44100 -mSONG.MID", GuardEnv);
  std::string output;
  EXPECT_EQ(run.Finish(output), 0) << output;
  ExpectCleanCallbacks(output);
}

}  // namespace
