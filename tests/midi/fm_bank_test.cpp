// The instrument bank: the shipped FM.DAT is the converted GENMIDI bank, our
// own bank's source builds, imports (IBK, OP2, SBI, BNK) land in FM.DAT's
// tables and damaged files are refused, the source's values land in the
// right bits, a wrong source is refused with its line, the fmbank tool never
// leaves a damaged bank, and InitFm takes the file's 11 tables as they are.
#include <cmath>
#include <fstream>
#include <sstream>

#include "midi_fixture.h"
#include "platform/machine/clock.h"
#include "platform/devices/opl3.h"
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
      << "data/FM.DAT is stale: rebuild it with fmbank --op2";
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
// Printed in the test list as its name, not as bytes.
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.what; }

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

// An SBI instrument whose register bytes are distinct, multiples 1 and 2.
Bytes SbiFile(size_t size = fmbank::SbiBytes) {
  Bytes file = {'S', 'B', 'I', 0x1A};
  file.resize(fmbank::SbiRecordAt, 'n');
  const uint8_t record[16] = {0x21, 0x02, 0x8F, 0x05, 0xF2, 0xF3, 0x24, 0x25, 0x01, 0x02, 0x0B, 9, 9, 9, 9, 9};
  file.insert(file.end(), record, record + 16);
  file.resize(size);
  return file;
}

TEST(FmBankImport, SbiReplacesOneProgramAnOctaveUp) {
  // 0x20 raised an octave (multiple 1 to 2, 2 to 4), the rest as in IBK.
  const uint8_t expected[11] = {0x22, 0x8F, 0xF2, 0x24, 0x01, 0x0B, 0x04, 0x05, 0xF3, 0x25, 0x02};
  for (size_t size : {fmbank::SbiBytes, fmbank::SbiMinimumBytes}) {
    Bytes bank(1408, 0x77);
    bool raised = false;
    std::string error;
    ASSERT_TRUE(fmbank::PutSbi(SbiFile(size), bank, 5, raised, error)) << size << " bytes: " << error;
    EXPECT_TRUE(raised);
    for (int k = 0; k < 11; ++k) {
      EXPECT_EQ(bank[size_t(k * 128 + 5)], expected[k]) << "parameter " << k;
      EXPECT_EQ(bank[size_t(k * 128 + 4)], 0x77) << "program 4 is left alone";
      EXPECT_EQ(bank[size_t(k * 128 + 6)], 0x77) << "program 6 is left alone";
    }
  }
}

TEST(FmBankImport, SbiRefusesWhatIsNotOne) {
  Bytes badMagic = SbiFile();
  badMagic[2] = 'J';
  Bytes fourOperator = SbiFile();
  fourOperator[0] = '4', fourOperator[1] = 'O', fourOperator[2] = 'P';
  const std::pair<const char*, Bytes> files[] = {{"bad header", badMagic},
                                                 {"four-operator header", fourOperator},
                                                 {"truncated record", SbiFile(fmbank::SbiMinimumBytes - 1)},
                                                 {"too long", SbiFile(fmbank::SbiBytes + 1)},
                                                 {"empty", Bytes{}}};
  for (const auto& [what, file] : files) {
    Bytes bank(1408, 0x77);
    bool raised = false;
    std::string error;
    EXPECT_FALSE(fmbank::PutSbi(file, bank, 0, raised, error)) << what;
    EXPECT_NE(error.find("not an SBI instrument"), std::string::npos) << what << ": " << error;
    EXPECT_EQ(bank, Bytes(1408, 0x77)) << what << ": the bank is left as it was";
  }
  Bytes bank(1408, 0);
  bool raised = false;
  std::string error;
  EXPECT_FALSE(fmbank::PutSbi(SbiFile(), bank, 128, raised, error));
}

// An AdLib BNK bank of four records, of which the name list (in name
// order) uses records 2, 0 and 1; record 3's entry is not in use.
// Record r: modulator level 10 + r, connection FM except in record 2,
// record 1's level out of range.
Bytes BnkBank() {
  Bytes file = {1, 0, 'A', 'D', 'L', 'I', 'B', '-', 3, 0, 4, 0, 28, 0, 0, 0, 76, 0, 0, 0};
  file.resize(28, 0);
  const uint8_t entries[4][2] = {{2, 1}, {0, 1}, {3, 0}, {1, 1}};
  for (auto& e : entries) {
    Bytes entry = {e[0], 0, e[1], 'n', 'a', 'm', 'e', 0, 0, 0, 0, 0};
    file.insert(file.end(), entry.begin(), entry.end());
  }
  for (uint8_t r = 0; r < 4; ++r) {
    // ksl, mult, fb, ar, sl, eg, dr, rr, level, am, vib, ksr, fm
    Bytes mod = {2, 1, 5, 15, 4, 1, 3, 6, uint8_t(r == 1 ? 0xFF : 10 + r), 1, 0, 1, uint8_t(r == 2 ? 0 : 1)};
    Bytes car = {0, 2, 0, 9, 1, 0, 8, 7, 0x3F, 0, 1, 0, 0};
    file.push_back(0);  // melodic
    file.push_back(0);
    file.insert(file.end(), mod.begin(), mod.end());
    file.insert(file.end(), car.begin(), car.end());
    file.push_back(1);  // modulator wave
    file.push_back(3);  // carrier wave
  }
  return file;
}

TEST(FmBankImport, BnkRecordsBecomeProgramsInTheirOrder) {
  int imported = 0, kept = -1;
  std::string error;
  Bytes base(1408, 0x77);
  Bytes bank = fmbank::FromBnk(BnkBank(), base, imported, kept, error);
  ASSERT_EQ(bank.size(), 1408u) << error;
  EXPECT_EQ(imported, 3);
  EXPECT_EQ(kept, 0);
  const uint8_t level[3] = {0x8A, 0xBF, 0x8C};     // key scale 2 over level 10 + r; 0xFF masked to 63
  const uint8_t feedback[3] = {0x0A, 0x0A, 0x0B};  // feedback 5; FM is bit 0 clear
  for (int p = 0; p < 3; ++p) {
    const uint8_t expected[11] = {0xB2, level[p], 0xF3, 0x46, 0x01, feedback[p], 0x44, 0x3F, 0x98, 0x17, 0x03};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(bank[size_t(k * 128 + p)], expected[k]) << "program " << p << " parameter " << k;
  }
  for (int k = 0; k < 11; ++k) EXPECT_EQ(bank[size_t(k * 128 + 3)], 0x77) << "program 3 keeps the base bank's sound";
}

struct BadBnk {
  const char* what;
  size_t at;  // byte to change, or the size to cut the file to when value < 0
  int value;
  const char* message;
};

TEST(FmBankImport, BnkRefusesDamagedBanks) {
  const BadBnk cases[] = {
      {"signature", 4, 'X', "not a BNK bank"},
      {"header cut short", 20, -1, "not a BNK bank"},
      {"version", 0, 0, "BNK version 0.0 is not known"},
      {"name list past the end", 11, 0x40, "name list runs past the end"},
      {"file cut in the name list", 60, -1, "name list runs past the end"},
      {"record past the end", 28 + 12, 200, "data of BNK instrument 1 lies past the end"},
      {"data offset past the end", 19, 0x7F, "lies past the end"},
      {"file cut in the last used record", 76 + 3 * 30 - 1, -1, "lies past the end"},
  };
  for (const BadBnk& c : cases) {
    Bytes file = BnkBank();
    if (c.value < 0) {
      file.resize(c.at);
    } else {
      file[c.at] = uint8_t(c.value);
    }
    int imported = 0, kept = 0;
    std::string error;
    EXPECT_TRUE(fmbank::FromBnk(file, Bytes(1408, 0), imported, kept, error).empty()) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  Bytes unused = BnkBank();
  for (int e = 0; e < 4; ++e) unused[size_t(28 + 12 * e + 2)] = 0;
  int imported = 0, kept = 0;
  std::string error;
  EXPECT_TRUE(fmbank::FromBnk(unused, Bytes(1408, 0), imported, kept, error).empty());
  EXPECT_NE(error.find("holds no instrument"), std::string::npos) << error;
}

// The tool itself: SBI instruments into the shipped bank, and a run that
// fails leaves the bank it would have replaced as it was.
TEST(FmBankTool, PutsInstrumentsIntoTheShippedBankAndKeepsOldFilesOnFailure) {
  std::string tool = std::string(ZUL_BINARY_DIR) + "/fmbank";
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "build the fmbank tool first";
  std::string dir = MakeTempDir("fmbank");
  WriteFileBytes(dir + "/a.sbi", SbiFile());
  ASSERT_EQ(RunCommand(tool + " --sbi - 0=" + dir + "/a.sbi 127=" + dir + "/a.sbi " + dir + "/FM.DAT"), 0);
  Bytes expected = ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/data/FM.DAT");
  bool raised = false;
  std::string error;
  ASSERT_TRUE(fmbank::PutSbi(SbiFile(), expected, 0, raised, error));
  ASSERT_TRUE(fmbank::PutSbi(SbiFile(), expected, 127, raised, error));
  EXPECT_EQ(ReadFileBytes(dir + "/FM.DAT"), expected);

  WriteFileBytes(dir + "/bad.sbi", SbiFile(10));
  const std::string failing[] = {
      " --sbi " + dir + "/FM.DAT 3=" + dir + "/bad.sbi " + dir + "/FM.DAT",
      " --sbi " + dir + "/FM.DAT 3=" + dir + "/a.sbi 3=" + dir + "/a.sbi " + dir + "/FM.DAT",
      " --sbi " + dir + "/FM.DAT 128=" + dir + "/a.sbi " + dir + "/FM.DAT",
      " --sbi " + dir + "/a.sbi 3=" + dir + "/a.sbi " + dir + "/FM.DAT",
      " --bnk " + dir + "/a.sbi " + dir + "/FM.DAT",
      " --ibk " + dir + "/missing.ibk " + dir + "/FM.DAT",
  };
  for (const std::string& args : failing) {
    std::string output;
    EXPECT_EQ(RunCommand(tool + args + " 2>&1", &output), 1) << args;
    EXPECT_NE(output.find("fmbank: "), std::string::npos) << args << ": " << output;
    EXPECT_EQ(ReadFileBytes(dir + "/FM.DAT"), expected) << args;
  }
  EXPECT_NE(access((dir + "/FM.DAT.tmp").c_str(), F_OK), 0) << "no temporary file is left";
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
