// The instrument bank: the shipped FM.DAT is the converted GENMIDI bank, our
// own bank's source builds, imports land in FM.DAT's tables, the
// source's values land in the right bits, a wrong source is refused with its
// line, and InitFm takes the file's 11 tables as they are.
#include <cmath>
#include <fstream>
#include <sstream>

#include "midi_fixture.h"
#include "platform/clock.h"
#include "platform/opl3.h"
#include "tools/fm_bank_source.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string AllPrograms(const std::string& patch) {
  std::string text;
  for (int p = 0; p < 128; ++p) text += "program " + std::to_string(p) + " " + patch + "\n";
  return text;
}

TEST(FmBankSource, ShippedBankIsTheConvertedGenmidiBank) {
  std::string error;
  int kept = 0;
  Bytes built = fmbank::FromOp2(ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/data/genmidi/GENMIDI.op2"), kept, error);
  ASSERT_EQ(built.size(), 1408u) << error;
  EXPECT_EQ(built, ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/data/FM.DAT"))
      << "data/FM.DAT is stale: rebuild it with make_fm_bank --op2";
}

TEST(FmBankSource, OurOwnBankSourceBuilds) {
  std::string error;
  Bytes built = fmbank::Compile(ReadText(std::string(ZUL_SOURCE_DIR) + "/data/fm_bank.txt"), error);
  EXPECT_EQ(built.size(), 1408u) << error;
}

// An OP2 bank of 175 instruments whose first voices are numbered by program;
// wrapped in a WAD it reads the same.
Bytes Op2Bank(int16_t noteOffset) {
  Bytes lump = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};
  for (int p = 0; p < 175; ++p) {
    Bytes ins(36, 0);
    uint8_t* v = ins.data() + 4;
    v[0] = 0x21;             // modulator 0x20: sustain, multiple 1
    v[1] = uint8_t(p);       // 0x60
    v[2] = 0x35;             // 0x80
    v[3] = 2;                // 0xE0
    v[4] = 0x80;             // key scale, top bits of 0x40
    v[5] = 0x3F;             // level
    v[6] = 0x0B;             // 0xC0
    v[7] = 0x02;             // carrier 0x20: multiple 2
    v[8] = 0xF1, v[9] = 0x44, v[10] = 1, v[11] = 0x40, v[12] = 0x05;
    v[14] = uint8_t(noteOffset), v[15] = uint8_t(uint16_t(noteOffset) >> 8);
    lump.insert(lump.end(), ins.begin(), ins.end());
  }
  return lump;
}

TEST(FmBankImport, Op2InstrumentsBecomeProgramsAndWadsAreOpened) {
  for (int16_t offset : {int16_t(0), int16_t(-12)}) {
    Bytes lump = Op2Bank(offset);
    Bytes wad = {'I', 'W', 'A', 'D', 1, 0, 0, 0, 12, 0, 0, 0};
    Bytes entry = {28, 0, 0, 0, 0, 0, 0, 0, 'G', 'E', 'N', 'M', 'I', 'D', 'I', 0};
    uint32_t size = uint32_t(lump.size());
    for (int i = 0; i < 4; ++i) entry[size_t(4 + i)] = uint8_t(size >> (8 * i));
    wad.insert(wad.end(), entry.begin(), entry.end());
    wad.insert(wad.end(), lump.begin(), lump.end());
    for (const Bytes& file : {lump, wad}) {
      std::string error;
      int kept = -1;
      Bytes bank = fmbank::FromOp2(file, kept, error);
      ASSERT_EQ(bank.size(), 1408u) << error;
      EXPECT_EQ(kept, 0);
      for (int p : {0, 77, 127}) {
        // Written at pitch, a voice is raised an octave; written an octave
        // down, it already sounds where the driver's note table puts it.
        EXPECT_EQ(bank[size_t(p)], offset == 0 ? 0x22 : 0x21) << "modulator 0x20";
        EXPECT_EQ(bank[size_t(128 + p)], 0xBF) << "key scale and level";
        EXPECT_EQ(bank[size_t(256 + p)], p) << "0x60 of program " << p;
        EXPECT_EQ(bank[size_t(5 * 128 + p)], 0x0B) << "feedback";
        EXPECT_EQ(bank[size_t(6 * 128 + p)], offset == 0 ? 0x04 : 0x02) << "carrier 0x20";
        EXPECT_EQ(bank[size_t(7 * 128 + p)], 0x45);
        EXPECT_EQ(bank[size_t(10 * 128 + p)], 1);
      }
    }
  }
  std::string error;
  int kept = 0;
  EXPECT_TRUE(fmbank::FromOp2(Bytes(100, 0), kept, error).empty());
  EXPECT_NE(error.find("OP2"), std::string::npos);
  Bytes brokenWad = {'P', 'W', 'A', 'D', 1, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0,
                     'G', 'E', 'N', 'M', 'I', 'D', 'I', 0};
  EXPECT_TRUE(fmbank::FromOp2(brokenWad, kept, error).empty()) << "a lump past the file's end";
}

TEST(FmBankSource, ValuesLandInTheirRegisterBits) {
  std::string source =
      "patch full m.am=1 m.vib=1 m.sus=1 m.ksr=1 m.mult=15 m.ksl=3 m.level=63 m.ar=15 m.dr=14 m.sl=13 m.rr=12 "
      "m.wave=7 c.mult=2 c.ksl=1 c.level=5 c.ar=9 c.dr=8 c.sl=7 c.rr=6 c.wave=3 fb=7 con=1\n" +
      AllPrograms("full");
  std::string error;
  Bytes bank = fmbank::Compile(source, error);
  ASSERT_EQ(bank.size(), 1408u) << error;
  const uint8_t expected[11] = {0xFF, 0xFF, 0xFE, 0xDC, 0x07, 0x0F, 0x02, 0x45, 0x98, 0x76, 0x03};
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(bank[size_t(k * 128)], expected[k]) << "parameter " << k;
    EXPECT_EQ(bank[size_t(k * 128 + 127)], expected[k]) << "parameter " << k;
  }
}

struct BadSource {
  const char* what;
  std::string text;
  const char* message;
};

class FmBankErrors : public testing::TestWithParam<BadSource> {};

TEST_P(FmBankErrors, AreRefusedWithTheirLine) {
  std::string error;
  EXPECT_TRUE(fmbank::Compile(GetParam().text, error).empty());
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FmBankErrors,
    testing::Values(BadSource{"UnknownKey", "patch a m.colour=1\n", "line 1: not a setting: m.colour=1"},
                    BadSource{"OutOfRange", "# bank\npatch a m.level=64\n", "line 2: value of m.level must be 0 to 63"},
                    BadSource{"NotANumber", "patch a fb=x\n", "line 1: value of fb"},
                    BadSource{"UnknownPatch", "program 0 nothing\n", "line 1: unknown patch: nothing"},
                    BadSource{"ProgramNumber", "patch a\nprogram 128 a\n", "line 2: program number must be 0 to 127"},
                    BadSource{"MissingProgram", "patch a\n" + AllPrograms("a").substr(12), "program 0 is not defined"},
                    BadSource{"DuplicateProgram", "patch a\n" + AllPrograms("a") + "program 3 a\n",
                              "line 130: program 3 defined twice (first on line 5)"},
                    BadSource{"OtherLine", "instrument a\n", "line 1: a line begins with"}),
    [](const testing::TestParamInfo<BadSource>& info) { return info.param.what; });

// An IBK bank whose instrument p has register bytes 16p + i, with the given
// frequency multiples.
Bytes IbkBank(uint8_t modMult, uint8_t carMult) {
  Bytes file = {'I', 'B', 'K', 0x1A};
  for (int p = 0; p < 128; ++p)
    for (int i = 0; i < 16; ++i) file.push_back(uint8_t(p + 16 * i));
  for (int p = 0; p < 128; ++p) {
    file[size_t(4 + 16 * p)] = uint8_t(0x20 | modMult);
    file[size_t(5 + 16 * p)] = uint8_t(0xA0 | carMult);
  }
  file.resize(fmbank::IbkBytes, 0);
  return file;
}

TEST(FmBankImport, IbkInstrumentsBecomeProgramsAnOctaveUp) {
  int kept = -1;
  std::string error;
  Bytes bank = fmbank::FromIbk(IbkBank(0, 3), kept, error);
  ASSERT_EQ(bank.size(), 1408u) << error;
  EXPECT_EQ(kept, 0);
  const int from[11] = {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9};  // IBK byte of each FM.DAT parameter
  for (int p : {0, 77, 127}) {
    EXPECT_EQ(bank[size_t(p)], 0x21) << "modulator multiple half becomes 1";
    EXPECT_EQ(bank[size_t(6 * 128 + p)], 0xA6) << "carrier multiple 3 becomes 6";
    for (int k : {1, 2, 3, 4, 5, 7, 8, 9, 10}) EXPECT_EQ(bank[size_t(k * 128 + p)], uint8_t(p + 16 * from[k])) << k;
  }
  bank = fmbank::FromIbk(IbkBank(7, 1), kept, error);
  EXPECT_EQ(kept, 128) << "multiple 7 has no double";
  EXPECT_EQ(bank[0], 0x27);
  EXPECT_EQ(bank[6 * 128], 0xA1);
  Bytes bad = IbkBank(1, 1);
  bad[2] = 'X';
  EXPECT_TRUE(fmbank::FromIbk(bad, kept, error).empty());
  bad = IbkBank(1, 1);
  bad.pop_back();
  EXPECT_TRUE(fmbank::FromIbk(bad, kept, error).empty());
  EXPECT_NE(error.find("not an IBK bank"), std::string::npos);
}

// Output frames rendered until one's level passes `level` (at most `limit`).
size_t FramesUntilLevel(double level, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    AdvanceClockTo(MachineNanos() + 22676);
    if (std::fabs(OplRenderFrame().left) > level) return i;
  }
  return limit;
}

TEST_F(MidiTest, EveryProgramOfTheShippedBankIsHeard) {
  Boot();
  WriteFileBytes(dir_ + "/FM.DAT", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/data/FM.DAT"));
  InitFm();
  for (int p = 0; p < FmProgramCount; ++p) {
    channelProgram[0] = uint8_t(p);
    NoteOn(0, 60, 100);
    EXPECT_LT(FramesUntilLevel(0.01, 22050), 22050u) << "program " << p << " is not heard within half a second";
    QuickRelease(VoiceChannel[0]);
    voices[0].active = false;
    FramesUntilLevel(2.0, 2205);  // the quick release runs out before the next program
  }
}

TEST_F(MidiTest, InitFmReadsTheBankAsStored) {
  Boot();
  Bytes bank(FmBankSize);
  for (size_t i = 0; i < bank.size(); ++i) bank[i] = uint8_t(i * 7 + i / 128);
  WriteFileBytes(dir_ + "/FM.DAT", bank);
  InitFm();
  for (int k = 0; k < FmParamCount; ++k)
    for (int p = 0; p < FmProgramCount; ++p) ASSERT_EQ(fmBank.param[k][p], bank[size_t(k * 128 + p)]);
}

}  // namespace
