// zul33 live and headless (null audio, no screen) with MIDI bytes from a
// FIFO: a program change selects a preset, programs act in their order,
// control changes through a map file toggle the global switches once each
// (running status and clock bytes in between), a plain file is read once,
// a map rule taps Esc and ends the run in order, so does SIGTERM, and a bad
// map line stops the run before it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/test_machine.h"

namespace {

constexpr size_t CurrentPreset = 1, DistortionOn = 4, ReverbOn = 5;

// A run folder with a FIFO whose bytes zul33 reads as MIDI. The FIFO is held
// open here for reading and writing, so bytes can be written before zul33
// opens it and stay until it reads them.
class FootControl : public testing::Test {
 protected:
  void SetUp() override {
    dir = MakeRunFolder("footcontrol");
    fifo = dir + "/midi.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void Write(const std::string& name, const std::string& text) {
    WriteFileBytes(dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  int Run(const std::string& args, std::string& out) {
    return RunCommand("cd '" + dir + "' && timeout 30 '" + ZUL33_BIN + "' --audio=null --screen=none --midi-in=midi.fifo " +
                          args + " 2>&1",
                      &out);
  }
  std::vector<uint8_t> Config() { return ReadFileBytes(dir + "/zul33.cfg"); }

  std::string dir, fifo;
  int fd = -1;
};

TEST_F(FootControl, ProgramChangeSelectsAPresetByTheDefaultMap) {
  Send({0xC0, 0x01});
  Write("keys.txt", "1.5 tap Esc\n");
  std::string out;
  ASSERT_EQ(Run("--keys=keys.txt", out), 0) << out;
  std::vector<uint8_t> cfg = Config();
  EXPECT_EQ(cfg[CurrentPreset], 2);
  EXPECT_EQ(cfg[DistortionOn], 0);
  EXPECT_EQ(cfg[ReverbOn], 0);
  EXPECT_NE(out.find("MIDI in: midi.fifo, map default (12 rules)"), std::string::npos) << out;
}

TEST_F(FootControl, ProgramChangesActInTheOrderTheyCame) {
  // Program 2 then program 1 in running status: F3 then F2, each in a pass of
  // its own (held together, the pass would test F3 last and keep preset 3).
  Send({0xC0, 0x02, 0xF8, 0x01});
  Write("keys.txt", "1.5 tap Esc\n");
  std::string out;
  ASSERT_EQ(Run("--keys=keys.txt", out), 0) << out;
  EXPECT_EQ(Config()[CurrentPreset], 2);
}

TEST_F(FootControl, ControlChangesToggleTheSwitchesOnceEach) {
  // Pedal down (127) and up (0) on CC 80 and 81, the second in running
  // status, with clock bytes between and inside the messages.
  Send({0xB0, 0xF8, 0x50, 0xF8, 0x7F, 0xF8, 0x51, 0x7F, 0xF8, 0x50, 0x00, 0x51, 0x00});
  Write("midi-map.txt", "# found in the working folder\ncc 80 >=64 tap Space\ncc 81 >=64 tap Enter\n");
  Write("keys.txt", "1.5 tap Esc\n");
  std::string out;
  ASSERT_EQ(Run("--keys=keys.txt", out), 0) << out;
  std::vector<uint8_t> cfg = Config();
  EXPECT_EQ(cfg[DistortionOn], 1) << "Space toggled once";
  EXPECT_EQ(cfg[ReverbOn], 1) << "Enter toggled once";
  EXPECT_EQ(cfg[CurrentPreset], 1);
  EXPECT_NE(out.find("MIDI in: midi.fifo, map midi-map.txt (2 rules)"), std::string::npos) << out;
}

TEST_F(FootControl, APlainFileIsReadOnceToItsEnd) {
  WriteFileBytes(dir + "/pedal.bin", {0xB0, 0x50, 0x7F});
  Write("midi-map.txt", "cc 80 >=64 tap Space\n");
  Write("keys.txt", "1.5 tap Esc\n");
  std::string out;
  ASSERT_EQ(RunCommand("cd '" + dir + "' && timeout 30 '" + ZUL33_BIN +
                           "' --audio=null --screen=none --keys=keys.txt --midi-in=pedal.bin 2>&1",
                       &out),
            0)
      << out;
  EXPECT_EQ(Config()[DistortionOn], 1) << "toggled once, not once for every reading of the file";
}

// The map's own end key, Esc or Ctrl+Alt+Del, ends a headless run in order.
class FootControlEnd : public FootControl, public testing::WithParamInterface<const char*> {};

TEST_P(FootControlEnd, AMapRuleEndsTheRunInOrder) {
  Write("pedal.map", std::string("pc 2 tap F3\nnote 60 tap ") + GetParam() + "\n");
  Send({0xC5, 0x02});
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Send({0x95, 0x3C, 0x40});
  });
  std::string out;
  int status = Run("--keys=none --midi-map=pedal.map", out);
  later.join();
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << out;
  EXPECT_EQ(Config()[CurrentPreset], 3);
}

INSTANTIATE_TEST_SUITE_P(Keys, FootControlEnd, testing::Values("Esc", "Ctrl+Alt+Del"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "Esc" ? std::string("Esc") : std::string("CtrlAltDel");
                         });

// A pedal run as a service ends on SIGTERM: in order, the preset the pedal
// chose saved.
TEST_F(FootControl, SigtermEndsAHeadlessRunInOrder) {
  Send({0xC5, 0x02});
  std::string out;
  // timeout is the watchdog: it passes the SIGTERM on and ends with the
  // program, so the test takes as long as the run does. --foreground: it
  // passes the signal to the program once (not to its group as well, which
  // would make a second signal that ends the run at once).
  int status = RunCommand("cd '" + dir + "' && { timeout --foreground -s KILL 30 '" + ZUL33_BIN +
                              "' --audio=null --screen=none --keys=none --midi-in=midi.fifo > run.log 2>&1 & pid=$!; "
                              "for i in $(seq 200); do grep -q 'MIDI in:' run.log && break; sleep 0.05; done; "
                              "sleep 1; kill -TERM $pid; wait $pid; code=$?; cat run.log; exit $code; }",
                          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << out;
  EXPECT_EQ(Config()[CurrentPreset], 3);
}

TEST_F(FootControl, ABadMapLineStopsTheRunBeforeItStarts) {
  Write("midi-map.txt", "pc 0 tap F1\ncc 80 >=64 tap Spacebar\n");
  std::string out;
  EXPECT_EQ(Run("--keys=none", out), 1) << out;
  EXPECT_NE(out.find("midi-map.txt: line 2: unknown key \"Spacebar\""), std::string::npos) << out;
  EXPECT_EQ(out.find("Sound Blaster"), std::string::npos) << "the program never ran: " << out;
  EXPECT_EQ(Config(), UnityConfig());
}

TEST_F(FootControl, AMissingSourceOrAnOfflineRunIsRefused) {
  std::string out;
  EXPECT_EQ(RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --audio=null --screen=none --midi-in=nothing 2>&1", &out), 1);
  EXPECT_NE(out.find("--midi-in: cannot open nothing"), std::string::npos) << out;
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(800, 128));
  EXPECT_EQ(RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --in=in.wav --screen=none --midi-in=midi.fifo 2>&1", &out), 1);
  EXPECT_NE(out.find("--midi-in: live runs only"), std::string::npos) << out;
}

}  // namespace

namespace {

// Map files and key scripts of every hostile kind are refused before the
// program starts, with a reason, at once: a folder (once read as no rules),
// a FIFO without a writer (once blocked the start for good), /dev/zero
// (once read without end), a file over 16 MiB, and a long bad key name,
// which the message shows shortened.
struct HostileFile {
  const char* what;
  const char* reason;
};

const HostileFile hostileFiles[] = {
    {"folder", "is not a regular file"},
    {"fifo", "is not a regular file"},
    {"/dev/zero", "is not a regular file"},
    {"huge", "is larger than 16777216 bytes"},
    {"long name", "(1048576 characters)"},
};

class HostileInputFiles : public FootControl, public testing::WithParamInterface<bool> {};

TEST_P(HostileInputFiles, AreRefusedWithAReasonAtOnce) {
  bool map = GetParam();
  for (const auto& h : hostileFiles) {
    std::string what = h.what, file = dir + "/hostile";
    if (what == "folder") {
      ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    } else if (what == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (what == "/dev/zero") {
      file = "/dev/zero";
    } else if (what == "huge") {
      int f = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_GE(f, 0);
      ASSERT_EQ(::ftruncate(f, (16 << 20) + 1), 0);
      ::close(f);
    } else {
      std::string text = (map ? "cc 80 tap " : "1 tap ") + std::string(1 << 20, 'x') + "\n";
      WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string option = map ? "--keys=none --midi-map='" + file + "'" : "--keys='" + file + "'";
    std::string out;
    auto start = std::chrono::steady_clock::now();
    int status = RunCommand("cd '" + dir + "' && timeout 10 '" + ZUL33_BIN + "' --audio=null --screen=none " + option +
                                " 2>&1",
                            &out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 1) << what << ": " << out.substr(0, 300);
    EXPECT_NE(out.find(h.reason), std::string::npos) << what << ": " << out.substr(0, 300);
    EXPECT_LT(out.size(), 400u) << what << ": the message is short";
    EXPECT_LT(seconds, 5.0) << what;
    EXPECT_EQ(out.find("Sound Blaster"), std::string::npos) << what << ": the program never ran";
    EXPECT_EQ(Config(), UnityConfig()) << what;
    RunCommand("rm -rf '" + dir + "/hostile'");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileInputFiles, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "MapFile" : "KeyScript");
                         });

// A source that never runs dry (/dev/zero, or a FIFO with a megabyte of
// noise waiting and more coming) still lets the run end at once after Esc,
// and a backlog does not delay the message that comes last: it acts within
// about a second, what could not is dropped and counted.
TEST_F(FootControl, AnEndlessSourceEndsAtOnceAndTheLastMessageActsWithinASecond) {
  std::string out;
  auto start = std::chrono::steady_clock::now();
  Write("keys.txt", "0.5 tap Esc\n");
  int status = RunCommand("cd '" + dir + "' && timeout 20 '" + ZUL33_BIN +
                              "' --audio=null --screen=none --keys=keys.txt --midi-in=/dev/zero 2>&1",
                          &out);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(status, 0) << out;
  EXPECT_LT(seconds, 4.0) << "the exit waited for the reader";

  // A megabyte of noise in the FIFO, then a flood of mapped messages and a
  // program change last.
  Write("midi-map.txt", "cc 80 >=64 tap C\npc 2 tap F3\n");
  std::vector<uint8_t> noise;
  uint32_t seed = 12345;
  for (int i = 0; i < (1 << 20); ++i) {
    seed = seed * 1103515245u + 12345u;
    uint8_t b = uint8_t(seed >> 16);
    noise.push_back(b >= 0xC0 && b < 0xF8 ? uint8_t(b & 0x7F) : b);  // no program changes, no stray system bytes
  }
  for (int i = 0; i < 200; ++i) noise.insert(noise.end(), {0xB0, 80, 127});
  noise.insert(noise.end(), {0xC0, 0x02});
  std::thread feed([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t at = 0; at < noise.size() && std::chrono::steady_clock::now() < until;) {
      ssize_t n = ::write(fd, noise.data() + at, noise.size() - at);
      if (n > 0) at += size_t(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The program change is read within a second or so of the start; Esc
  // comes a second and a half after that at the latest.
  Write("keys.txt", "3 tap Esc\n");
  status = Run("--keys=keys.txt", out);
  feed.join();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Config()[CurrentPreset], 3) << "the last message did not act in time";
  EXPECT_NE(out.find("Keys dropped: "), std::string::npos) << out;
}

}  // namespace

namespace {

// Key-script events due before the program reads keys wait for its first
// key pass: Esc at once ends a live run, F6 at once selects preset 6
// offline, and a map file that takes long to load does not lose them.
struct EarlyKeys {
  const char* what;
  const char* script;
  bool offline;
  bool slowStart;
  int preset;
};

const EarlyKeys earlyKeys[] = {
    {"Esc at 0, live", "0 tap Esc\n", false, false, 1},
    {"F6 at 0, offline", "0 tap F6\n", true, false, 6},
    {"F6 at 0.05 s, offline", "0.05 tap F6\n", true, false, 6},
    {"F6 and Esc due while a large map loads, live", "0 tap F6\n0.3 tap Esc\n", false, true, 6},
};

TEST(EarlyKeyEvents, WaitForTheFirstKeyPass) {
  for (const auto& k : earlyKeys) {
    std::string dir = MakeRunFolder("earlykeys");
    WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(k.script, k.script + std::strlen(k.script)));
    std::string args = "--screen=none --keys=keys.txt";
    if (k.offline) {
      WriteWav8(dir + "/in.wav", std::vector<uint8_t>(8000, 128));
      args += " --in=in.wav --out=out.wav";
    } else {
      args += " --audio=null";
    }
    if (k.slowStart) {
      std::string map;
      for (int i = 0; i < 200000; ++i) map += "cc 80 >=64 tap Space   # a long map\n";
      WriteFileBytes(dir + "/big.map", std::vector<uint8_t>(map.begin(), map.end()));
      args += " --midi-map=big.map";
    }
    std::string out;
    int status = RunCommand("cd '" + dir + "' && timeout 20 '" + ZUL33_BIN + "' " + args + " 2>&1", &out);
    EXPECT_EQ(status, 0) << k.what << "\n" << out;
    EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << k.what;
    EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg")[CurrentPreset], k.preset) << k.what;
  }
}

}  // namespace
