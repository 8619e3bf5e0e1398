// Choosing a live back-end: what the console report says, the xrun line
// after the farewell, and the refusals when the asked-for one is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include "midi/midi_fixture.h"
#include "support/test_machine.h"

namespace {

struct BackEndCase {
  const char* name;
  const char* args;
  int status;
  const char* line;  // expected in the output
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const BackEndCase& c, std::ostream* os) { *os << c.name; }

class LiveBackEnds : public testing::TestWithParam<BackEndCase> {};

TEST_P(LiveBackEnds, ReportWhatTheyGot) {
  const BackEndCase& c = GetParam();
  std::string dir = MakeRunFolder(c.name);
  std::string script = "0.5 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  // A server name nobody runs, so that JACK is surely absent, and a runtime
  // folder of its own, so that PipeWire is too.
  int status = RunCommand("cd '" + dir + "' && JACK_DEFAULT_SERVER=zul-nobody XDG_RUNTIME_DIR='" + dir +
                              "' PIPEWIRE_RUNTIME_DIR='" + dir + "' '" + ZUL33_BIN +
                              "' --screen=none --keys=keys.txt " + c.args + " 2>&1",
                          &out);
  EXPECT_EQ(status, c.status) << out;
  EXPECT_NE(out.find(c.line), std::string::npos) << out;
  if (c.status == 0) {
    EXPECT_NE(out.find("Thanks... Byete...\nAudio xruns: "), std::string::npos) << out;
    EXPECT_NE(out.find(" (server), late: "), std::string::npos) << out;
    EXPECT_NE(out.find(" periods, "), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveBackEnds,
    testing::Values(BackEndCase{"null", "--audio=null --rate=48000", 0, "Audio: null, 48000 Hz, period 256, same cycle, audio thread "},
                    BackEndCase{"nullperiod", "--audio=null --latency=period", 0, "Audio: null, 44100 Hz, period 256, one period later"},
                    BackEndCase{"badlatency", "--audio=null --latency=2", 1, "--latency: expects cycle or period"},
                    // ALSA's null plugin: a device without a clock, which the back-end paces itself
                    BackEndCase{"alsanull", "--audio=alsa:null --rate=32000", 0, "Audio: alsa, device null (streams not linked), 32000 Hz"},
                    BackEndCase{"nojack", "--audio=jack", 1, "no JACK server is running"},
                    BackEndCase{"noalsa", "--audio=alsa:zul-nodevice", 1, "ALSA device \"zul-nodevice\" does not open"},
                    BackEndCase{"nopipewire", "--audio=pipewire", 1, "zul33: no PipeWire daemon is running"},
                    BackEndCase{"shortperiod", "--audio=null --period=8", 1, "--period: expects a period from 16 to 4096 frames"},
                    BackEndCase{"longperiod", "--period=8192", 1, "--period: expects a period from 16 to 4096 frames"},
                    BackEndCase{"alsanoname", "--audio=alsa:", 1, "expects auto, jack, pipewire, alsa, alsa:DEVICE or null"}),
    [](const testing::TestParamInfo<BackEndCase>& info) { return std::string(info.param.name); });

// Live audio, the web console and the rate converter load their libraries
// when a run asks for them: a library that is there but broken (here: a file
// of that name first on the search path that is no library) is a clear error
// of the run that needs it, and a render at the file's rate, which needs none
// of them, runs as always.
TEST(LiveLibraries, ABrokenOneIsAClearErrorAndARenderLoadsNone) {
  std::string dir = MakeRunFolder("libraries");
  std::string libs = dir + "/libs";
  ASSERT_EQ(RunCommand("mkdir -p '" + libs + "'"), 0);
  const std::string names[] = {ZUL_JACK_LIBRARY, ZUL_ALSA_LIBRARY, ZUL_WEB_LIBRARY, ZUL_RATE_LIBRARY};
  for (const std::string& name : names) WriteFileBytes(libs + "/" + name, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(800, 128));
  std::string script = "0.5 tap Esc\n", map = "pc 0 tap F1\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  WriteFileBytes(dir + "/pedal.map", std::vector<uint8_t>(map.begin(), map.end()));
  struct Case {
    const char* args;
    int status;
    std::string line;  // expected in the output
  } cases[] = {
      {"--audio=jack", 1, std::string("zul33: ") + ZUL_JACK_LIBRARY + ", JACK's client library, cannot be loaded ("},
      {"--audio=alsa:null", 1, std::string("zul33: ") + ZUL_ALSA_LIBRARY + ", ALSA's library, cannot be loaded ("},
      {"--audio=auto", 0, "Audio: null"},  // neither JACK nor ALSA: silent, and says why
      {"--audio=null --midi-in=jack --midi-map=pedal.map", 1, std::string("--midi-in=jack: ") + ZUL_JACK_LIBRARY},
      {"--audio=null --web=127.0.0.1:18733", 1, std::string("--web: ") + ZUL_WEB_LIBRARY + ", the web server's library"},
      {"--in=in.wav --out=out.wav", 0, "Thanks... Byete..."},
      {"--in=in.wav --out=rate.wav --rate=11025", 1,
       std::string("zul33: --rate: cannot convert the rate: ") + ZUL_RATE_LIBRARY +
           ", the sample-rate converter's library, cannot be loaded ("},
  };
  for (const Case& c : cases) {
    std::string out;
    int status = RunCommand("cd '" + dir + "' && LD_LIBRARY_PATH='" + libs +
                                "' JACK_DEFAULT_SERVER=zul-nobody XDG_RUNTIME_DIR='" + dir + "' PIPEWIRE_RUNTIME_DIR='" +
                                dir + "' timeout 30 '" + ZUL33_BIN + "' --screen=none --keys=keys.txt " + c.args + " 2>&1",
                            &out);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << c.args << "\n" << out;
  }
  EXPECT_FALSE(WavData(dir + "/out.wav").empty()) << "the render wrote its output";
}

// The FM synthesis library is loaded once the chip has to sound: with it
// broken, a render with no song runs as always (its chip never sounds), a
// render whose song starts ends naming it and writes no output, a live run
// (which loads it before it starts) ends naming it, and --opl=none needs it
// in neither.
TEST(LiveLibraries, ABrokenFmLibraryEndsOnlyTheRunsWhoseChipMaySound) {
  std::string dir = MakeRunFolder("fmlibrary");
  std::string libs = dir + "/libs";
  ASSERT_EQ(RunCommand("mkdir -p '" + libs + "'"), 0);
  WriteFileBytes(libs + "/" + ZUL_FM_LIBRARY, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
  WriteHeardSongFiles(dir);
  WriteFileBytes(dir + "/SONG.MID", Song(0, 1, 96, {Track({0x00, 0x90, 0x45, 0x7F, 0x60, 0x80, 0x45, 0x00, 0x00,
                                                           0xFF, 0x2F, 0x00})}));
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000, 128));
  std::string script = "0.5 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  const std::string missing = std::string("zul33: ") + ZUL_FM_LIBRARY +
                              ", the FM synthesis library, cannot be loaded (";
  const std::string needed = "the FM chip cannot sound without it (--opl=none runs without the chip)";
  struct Case {
    const char* args;
    const char* output;  // the render's output file, "" for a live run
    int status;
    std::string line;  // expected in what the run prints
  } cases[] = {
      {"--in=in.wav --out=nosong.wav", "nosong.wav", 0, "Thanks... Byete..."},
      {"-mSONG.MID --in=in.wav --out=song.wav", "song.wav", 1, missing},
      {"--opl=none -mSONG.MID --in=in.wav --out=nochip.wav", "nochip.wav", 0, "Thanks... Byete..."},
      {"--audio=null", "", 1, missing},
      {"--audio=null --opl=none", "", 0, "Audio: null"},
  };
  for (const Case& c : cases) {
    std::string out;
    int status = RunCommand("cd '" + dir + "' && LD_LIBRARY_PATH='" + libs + "' timeout 30 '" + ZUL33_BIN +
                                "' --screen=none --keys=keys.txt " + c.args + " 2>&1",
                            &out);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << c.args << "\n" << out;
    if (c.status != 0) {
      EXPECT_NE(out.find(needed), std::string::npos) << c.args << "\n" << out;
    }
    if (*c.output) {
      EXPECT_EQ(::access((dir + "/" + c.output).c_str(), F_OK) == 0, c.status == 0) << c.args << ": its output";
    }
  }
}

// The file selector open for two seconds holds the sound by design: the
// closing lines count it as held, with its reason, and not as late periods.
TEST(LiveHolds, AnOpenFileSelectorIsHeldNotLate) {
  std::string dir = MakeRunFolder("holds");
  std::string script = "0.5 tap Alt+L\n2.5 tap Esc\n3.5 tap Esc\n";
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  int status = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --audio=null --screen=none --keys=keys.txt 2>&1", &out);
  ASSERT_EQ(status, 0) << out;
  size_t at = out.find("Audio held: ");
  ASSERT_NE(at, std::string::npos) << out;
  double seconds = std::atof(out.c_str() + at + 12);
  EXPECT_GT(seconds, 1.5) << out;
  EXPECT_LT(seconds, 2.5) << out;
  EXPECT_NE(out.find("(the last time: file selector)"), std::string::npos) << out;
  // A loop of a sanitized build may still fall behind now and then, but not
  // for the whole two seconds.
  size_t late = out.find("late: ");
  ASSERT_NE(late, std::string::npos) << out;
  EXPECT_LT(std::atoi(out.c_str() + late + 6), 50) << out;
}

}  // namespace
