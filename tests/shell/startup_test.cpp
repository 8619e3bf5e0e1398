// End-to-end runs of zul33: the spine passes samples through, every refusal
// prints its line and exits 1, the card report follows the card.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "platform/machine/options.h"
#include "support/test_machine.h"

namespace {

// Runs the zul33 binary as a child process and judges it from outside: by exit status, by the text
// it prints and by the files it leaves. Each test makes its own folder, puts the bank,
// configuration and input files it needs there, and only then starts the program through Zul33,
// which hands back the output and, if asked, the status. The refusal cases form a table of file
// sizes and arguments, each with the line it must print. The remaining tests pin down the accepted
// side of the same limits, the card report and the option messages.
std::string Zul33(const std::string& dir, const std::string& args, int* status = nullptr) {
  std::string out;
  // The cd lets args name files relative to dir. args stays unquoted so that the shell splits it
  // into separate arguments, and 2>&1 puts error lines into the searched text too.
  int s = RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --screen=none " + args + " 2>&1", &out);
  if (status) *status = s;
  return out;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same samples on each
// run; each byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomSamples(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Random input makes a dropped, repeated or shifted sample show up, which silence would hide. The
// final comparison covers length as well as content.
TEST(Spine, OfflineRunPassesEverySampleThroughAndEndsByItself) {
  std::string dir = MakeRunFolder("spine");
  auto input = RandomSamples(20000, 1);
  WriteWav8(dir + "/in.wav", input);
  int status = -1;
  std::string out = Zul33(dir, "--in in.wav --out out.wav", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Tonvarka v3.3 for SB16"), std::string::npos);
  EXPECT_NE(out.find("Memory available  : "), std::string::npos);
  EXPECT_NE(out.find("  Sound Blaster found"), std::string::npos);
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), UnityConfig()) << "an untouched run saves the same bytes";
  // The card's output at unity: the 16-bit form of each DAC byte, or the byte itself.
  std::vector<uint8_t> data = WavData(dir + "/out.wav");
  // Stays empty when out.wav has neither expected size, so the comparison below then fails instead
  // of passing on partial data.
  std::vector<uint8_t> bytes;
  if (data.size() == input.size()) {
    bytes = data;
  } else if (data.size() == input.size() * 4) {  // 16-bit stereo: (b - 128) * 256
    // Takes the high byte of the first channel and flips its top bit to undo the signed form: 200
    // becomes 72 * 256 = 0x4800, and 0x48 ^ 0x80 is 200 again.
    for (size_t i = 0; i < input.size(); ++i) bytes.push_back(uint8_t(data[4 * i + 1] ^ 0x80));
  }
  EXPECT_EQ(bytes, input);
}

// One start-up that must fail: the sizes decide which files exist and how long they are, args adds
// options, and line is the full text expected up to its newline.
struct Refusal {
  const char* name;
  size_t fmSize;     // 0: no FM.DAT
  size_t cfgSize;    // 0: no zul33.cfg
  const char* args;
  const char* line;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

// Builds the folder by hand instead of with MakeRunFolder, because the cases need files that are
// absent or one byte too short or too long.
TEST_P(Refusals, PrintTheirLineExitOneAndWriteNothing) {
  const Refusal& r = GetParam();
  std::string dir = MakeTempDir(r.name);
  if (r.fmSize) WriteFileBytes(dir + "/FM.DAT", std::vector<uint8_t>(r.fmSize, 7));
  // A non-zero fill makes a rewritten configuration differ from this copy, which is compared after
  // the run.
  std::vector<uint8_t> cfg(r.cfgSize, 0x55);
  if (r.cfgSize) WriteFileBytes(dir + "/zul33.cfg", cfg);
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(100, 128));
  int status = -1;
  std::string out = Zul33(dir, std::string("--in in.wav ") + r.args, &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(std::string(r.line) + "\n"), std::string::npos) << out;
  // The farewell belongs to a normal end, so a refused run must not reach it.
  EXPECT_EQ(out.find("Thanks... Byete..."), std::string::npos) << out;
  if (r.cfgSize) {
    EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), cfg);
  }
}

// Sizes 1408 and 12204 are the accepted ones, and the short and long cases sit one byte to either
// side. The fmlong case also lacks zul33.cfg yet expects the FM.DAT line, so the bank has to be
// judged before the configuration.
INSTANTIATE_TEST_SUITE_P(
    Startup, Refusals,
    testing::Values(Refusal{"nocard", 1408, 12204, "--sb=none", "  Sorry, this program need Sound Blaster"},
                    Refusal{"nofm", 0, 12204, "", "File FM.DAT not found"},
                    Refusal{"fmshort", 1407, 12204, "", "File FM.DAT damaged"},
                    Refusal{"fmlong", 1409, 0, "", "File FM.DAT damaged"},
                    Refusal{"nocfg", 1408, 0, "", "File ZUL33.CFG Not Found"},
                    Refusal{"cfgshort", 1408, 12203, "", "File ZUL33.CFG Damaged"},
                    Refusal{"cfglong", 1408, 12205, "", "File ZUL33.CFG Damaged"},
                    Refusal{"nomemory", 1408, 12204, "--memory=71619", "Not enough memory for delay buffer and presets"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The program only reads FM.DAT, so a read-only one serves; zul33.cfg is
// written back at exit, so a read-only one is refused before anything runs.
TEST(Startup, ReadOnlyBankServesAndReadOnlyConfigurationIsRefused) {
  std::string dir = MakeRunFolder("readonly");
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(100, 128));
  ::chmod((dir + "/FM.DAT").c_str(), 0444);
  int status = -1;
  std::string out = Zul33(dir, "--in in.wav", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << out;
  ::chmod((dir + "/zul33.cfg").c_str(), 0444);
  out = Zul33(dir, "--in in.wav", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("File ZUL33.CFG Not Found\n"), std::string::npos) << out;
}

// Counterpart of the nomemory refusal: 71619 is refused and 71620 must run, which together fix the
// limit to the exact value.
TEST(Startup, EnoughMemoryIsExactlyTheFiveBlocks) {
  std::string dir = MakeRunFolder("memexact");
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(100, 128));
  int status = -1;
  std::string out = Zul33(dir, "--in in.wav --memory=71620", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Thanks... Byete..."), std::string::npos) << out;
}

// Checks the type chosen from the DSP version and the port printed as four hex digits, so --sb=240
// gives 0240h. The row without options pins the defaults, 4.5 at 0220h, and the 0.9 row shows that
// a version below 1 is reported with the same type as version 4.
TEST(Startup, CardReportFollowsPortAndVersion) {
  std::string dir = MakeRunFolder("report");
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(10, 128));
  struct Case {
    const char* args;
    const char* type;
    const char* version;
    const char* base;
  } cases[] = {
      {"--sb=240 --dsp=4.13", "Sound Blaster 16/16ASP", "4.13", "0240h"},
      {"", "Sound Blaster 16/16ASP", "4.5", "0220h"},
      {"--sb=280 --dsp=3.2", "Sound Blaster Pro", "3.2", "0280h"},
      {"--sb=260 --dsp=2.1", "Sound Blaster 2.0", "2.1", "0260h"},
      {"--dsp=1.5", "Sound Blaster 1.0/1.5", "1.5", "0220h"},
      {"--dsp=0.9", "Sound Blaster 16/16ASP", "0.9", "0220h"},
  };
  for (const auto& c : cases) {
    std::string out = Zul33(dir, std::string("--in in.wav ") + c.args);
    // The label in front and the newline behind make the whole value match, so a report of 4.50
    // would not pass for 4.5.
    EXPECT_NE(out.find(std::string("  Type            : ") + c.type + "\n"), std::string::npos) << c.args << out;
    EXPECT_NE(out.find(std::string("  DSP Version     : ") + c.version + "\n"), std::string::npos) << c.args;
    EXPECT_NE(out.find(std::string("  Base Address    : ") + c.base + "\n"), std::string::npos) << c.args;
  }
}

TEST(MachineOptions, BadOptionsAreRefusedClearlyAndHelpLists) {
  std::string dir = MakeRunFolder("options");
  int status = 0;
  std::string out = Zul33(dir, "--sb=300", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("--sb"), std::string::npos);
  // One message for an unknown option, with or without a value.
  for (const char* unknown : {"--no-such-option=1", "--no-such-option", "--no-such-option value"}) {
    // The shell splits the last variant into two arguments, so this also covers a value given
    // after a space.
    out = Zul33(dir, unknown, &status);
    EXPECT_EQ(status, 1) << unknown;
    EXPECT_NE(out.find("--no-such-option: unknown machine option (see --help)"), std::string::npos) << out;
  }
  out = Zul33(dir, "--font=850", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("--font: expects 437, 865 or 866"), std::string::npos) << out;
  // A well-formed option with an unusable file also ends with status 1, and the message has to
  // name the file.
  out = Zul33(dir, "--in missing.wav", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("missing.wav"), std::string::npos);
  out = Zul33(dir, "--help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("--in=FILE"), std::string::npos);
  EXPECT_NE(out.find("--period=FRAMES"), std::string::npos) << out;
  EXPECT_NE(out.find("jack, pipewire,"), std::string::npos) << out;
  // Each as "--NAME=VALUE", "--NAME[=VALUE]" (an optional value) or "--help ".
  for (const std::string& name : MachineOptionNames()) {
    // The = or [= after the name keeps a longer option from standing in for a shorter one that
    // begins the same way.
    bool listed = out.find("  --" + name + "=") != std::string::npos ||
                  out.find("  --" + name + "[=") != std::string::npos || (name == "help" && out.find("  --help ") != std::string::npos);
    EXPECT_TRUE(listed) << "--help lists --" << name;
  }
}

}  // namespace
