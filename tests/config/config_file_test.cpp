// LoadConfig and SaveConfig on the emulated PC's disk: the layout of every
// field, the byte-identical round trip, and a save that fails half-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"
#include "config/config_file.h"
#include "console/key_commands.h"
#include "mixer/mixer.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/dos/runtime.h"
#include "support/config_machine.h"
#include "support/test_machine.h"
#include "textview/text_store.h"

namespace {

// Checks how the configuration moves between the program's global variables and one file of fixed
// size. Pattern makes repeatable file contents from a seed; a test either writes them to disk and
// loads them, or unpacks them straight into the globals and saves. It then compares the variables,
// the file's bytes and the names in the folder. Tests that need a real write use different seeds
// for the file and for memory, because a save leaves a matching file alone.
std::vector<uint8_t> Pattern(uint32_t seed) {
  std::vector<uint8_t> v(ConfigFileSize);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    // Taken from bits 16 to 23 because the low byte of this generator repeats every 256 steps;
    // fields 256 bytes apart would then hold equal values and a wrong offset could pass.
    b = uint8_t(x >> 16);
  }
  return v;
}

class ConfigFile : public ConfigMachine {
 protected:
  ConfigFile() : ConfigMachine("config") {}
  std::string File() const { return dir + "/zul33.cfg"; }
};

TEST_F(ConfigFile, EveryFieldLoadsFromItsOffset) {
  const std::vector<uint8_t> f = Pattern(7);
  WriteFileBytes(File(), f);
  LoadConfig();
  // Words are stored low byte first: bytes 0x34, 0x12 read as 0x1234.
  auto word = [&](size_t at) { return int(f[at] | (f[at + 1] << 8)); };
  // Reads a table as raw bytes, so the check depends on the position in the table and not on a
  // field name.
  auto tableByte = [&](int p, size_t at) { return int(reinterpret_cast<const uint8_t*>(presetTables[p])[at]); };
  struct Field {
    const char* name;
    std::function<int()> loaded;
    int expected;
  };
  // The offsets follow from the block sizes. Presets start at 46 and take 56 bytes each, so preset
  // 12 row 28 is at 46 + 11 * 56 + 27 * 2 = 716. The tables start at 718 and take 827 each, so the
  // last revVolume is at 10640 and the shaper follows at 10642. Echo delays and decays alternate,
  // four bytes a pair. selectedParam is signed: a byte of 200 loads as -56.
  const Field fields[] = {
      {"viewMode", [] { return int(viewMode); }, f[0]},
      {"currentPreset", [] { return int(currentPreset); }, f[1]},
      {"selectedParam", [] { return int(selectedParam); }, int(int8_t(f[2]))},
      {"selectedVolume", [] { return int(selectedVolume); }, f[3]},
      {"distortionOn", [] { return int(distortionOn); }, f[4]},
      {"reverbOn", [] { return int(reverbOn); }, f[5]},
      {"mixer byte 0", [] { return int(mixerState.b[0]); }, f[6]},
      {"mixer byte 39", [] { return int(mixerState.b[39]); }, f[45]},
      {"preset 1 row 1", [] { return int(presetParams[0].words[0]); }, word(46)},
      {"preset 2 row 1", [] { return int(presetParams[1].words[0]); }, word(102)},
      {"preset 12 row 28", [] { return int(presetParams[11].words[27]); }, word(716)},
      {"table 1 compOn", [&] { return tableByte(0, 0); }, f[718]},
      {"table 2 first byte", [&] { return tableByte(1, 0); }, f[718 + 827]},
      {"table 12 revVolume", [] { return int(presetTables[11]->revVolume); }, word(718 + 827 * 11 + 825)},
      {"shaper entry 1", [] { return int(uint16_t(shaperTable[0])); }, word(10642)},
      {"shaper entry 256", [] { return int(uint16_t(shaperTable[255])); }, word(11152)},
      {"echo delay", [] { return int(echoSettings.delay); }, word(11154)},
      {"echo decay", [] { return int(echoSettings.decay); }, word(11156)},
      {"echo tapDelay 1", [] { return int(echoSettings.tapDelay[0]); }, word(11158)},
      {"echo tapDecay 1", [] { return int(echoSettings.tapDecay[0]); }, word(11160)},
      {"echo tapDelay 5", [] { return int(echoSettings.tapDelay[4]); }, word(11174)},
      {"echo tapDecay 5", [] { return int(echoSettings.tapDecay[4]); }, word(11176)},
      {"echo volume", [] { return int(echoSettings.volume); }, word(11178)},
      {"code page 1 code 0", [] { return int(codePageTables[0]); }, f[11180]},
      {"code page 4 code 255", [] { return int(codePageTables[1023]); }, f[12203]},
  };
  for (const Field& field : fields) EXPECT_EQ(field.loaded(), field.expected) << field.name;
}

// Header bytes outside their ranges are kept as they are and saved back;
// the chain and the screen cope with them.
TEST_F(ConfigFile, LoadThenSaveGivesTheSameBytes) {
  const uint8_t headers[][2] = {{0, 1}, {2, 12}, {3, 0}, {255, 13}, {7, 255}};
  for (const auto& h : headers) {
    // The seed depends on both header bytes, {2, 12} giving 524, so the rest of the file also
    // differs from pass to pass.
    std::vector<uint8_t> f = Pattern(h[0] * 256u + h[1]);
    f[0] = h[0];
    f[1] = h[1];
    WriteFileBytes(File(), f);
    LoadConfig();
    EXPECT_EQ(viewMode, h[0]);
    EXPECT_EQ(currentPreset, h[1]);
    SaveConfig();
    // The file still holds the loaded bytes, so a faithful save finds nothing to change. If
    // packing altered any byte, the save would replace the file and this comparison would fail.
    EXPECT_EQ(ReadFileBytes(File()), f) << "viewMode " << int(h[0]) << " currentPreset " << int(h[1]);
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"zul33.cfg"});
  }
}

// A host file of another case is the same DOS file: it is replaced, not
// joined by a second one; with no file at all, the save creates it.
TEST_F(ConfigFile, SaveReplacesTheFileWhateverItsCase) {
  for (const char* existing : {"ZUL33.CFG", "Zul33.Cfg", ""}) {
    std::string name = *existing ? existing : "zul33.cfg";
    // The pass before left its file under another spelling; on a host that tells case apart, it
    // would stay beside the new one and spoil the check of the folder.
    for (const auto& n : FolderNames(dir)) std::remove((dir + "/" + n).c_str());
    if (*existing) WriteFileBytes(dir + "/" + name, Pattern(1));
    std::vector<uint8_t> state = Pattern(2);
    // Memory now holds seed 2 while the file on disk holds seed 1, so the save has to write.
    UnpackConfig(state.data());
    SaveConfig();
    // The file must keep the spelling it had on the host, not take the one the program uses.
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{name}) << existing;
    EXPECT_EQ(ReadFileBytes(dir + "/" + name), state) << existing;
  }
}

// A file that already holds the configuration is not written again (the
// same inode, the same time stamp); one that differs anywhere, or is longer,
// is replaced.
TEST_F(ConfigFile, SaveLeavesAFileThatHoldsTheConfigurationAlone) {
  struct stat before {}, after {};
  const std::vector<uint8_t> state = Pattern(6);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool rewritten;
  };
  // Matches the configuration over its whole length and then goes on, so comparing only that many
  // bytes would miss the difference.
  std::vector<uint8_t> longer = state;
  longer.push_back(0);
  // Differs in the final byte alone, which catches a comparison that stops early.
  std::vector<uint8_t> lastByte = state;
  lastByte.back() ^= 1;
  const Case cases[] = {{"the same bytes", state, false}, {"one byte more", longer, true}, {"the last byte", lastByte, true}};
  for (const Case& c : cases) {
    WriteFileBytes(File(), c.file);
    // Sets access and modification times to a fixed moment in the past, so that any later write
    // shows as a newer time.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, File().c_str(), old, 0), 0);
    ASSERT_EQ(::stat(File().c_str(), &before), 0);
    UnpackConfig(state.data());
    SaveConfig();
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    EXPECT_EQ(ReadFileBytes(File()), state) << c.what;
    // Both signs are needed: writing in place keeps the inode but changes the time, and a newly
    // created file could be given the old inode number.
    bool same = before.st_ino == after.st_ino && after.st_mtim.tv_sec == 1000000000;
    EXPECT_EQ(!same, c.rewritten) << c.what;
  }
}

TEST_F(ConfigFile, SaveFailingHalfWayKeepsThePreviousFile) {
  const std::vector<uint8_t> previous = Pattern(3);
  // The limits run from nothing written, past both sides of 4096, to 12203, the offset of the last
  // code page byte, so even an almost complete save must not touch the old file.
  for (int64_t limit : {0, 1, 4095, 4096, 8192, 12203}) {
    WriteFileBytes(File(), previous);
    std::vector<uint8_t> state = Pattern(4);
    UnpackConfig(state.data());
    DosSetWriteLimit(limit);
    // The program's exit arrives as a MachineExit exception, which lets the test go on and inspect
    // the disk. ADD_FAILURE does not leave the test either, so the limit is reset on both paths.
    try {
      SaveConfig();
      ADD_FAILURE() << "the save succeeded with a write limit of " << limit;
    } catch (const MachineExit& exit) {
      EXPECT_EQ(exit.status, 101) << limit;
      EXPECT_EQ(exit.report, "Runtime error 101 at SaveConfig.\n") << limit;
    }
    DosSetWriteLimit(-1);
    EXPECT_EQ(ReadFileBytes(File()), previous) << limit;
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"zul33.cfg"}) << "temporary file left, limit " << limit;
  }
}

// A save that cannot even start (the file is read-only to DOS) reports that
// error and leaves the configuration alone.
TEST_F(ConfigFile, SaveThatCannotStartKeepsThePreviousFile) {
  const std::vector<uint8_t> previous = Pattern(5);
  WriteFileBytes(File(), previous);
  ASSERT_EQ(::chmod(File().c_str(), 0444), 0);
  try {
    SaveConfig();
    ADD_FAILURE() << "the save succeeded";
  } catch (const MachineExit& exit) {
    // 5 is the DOS error for access denied, unlike the 101 of a write that fails after the save
    // has begun.
    EXPECT_EQ(exit.status, 5);
  }
  EXPECT_EQ(ReadFileBytes(File()), previous);
}

}  // namespace
