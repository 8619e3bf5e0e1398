// Outputs of an offline run (--out, --out-dac, --screen-dump): an output
// that would destroy a file the run reads, another output or one of the
// program's own files is refused; outputs are written under a temporary name and take
// their places only after a run that passed start-up and ended well; a file
// that could not be written whole is a failure that keeps the old file.
#include <sys/stat.h>
#include <unistd.h>

#include "hostile/hostile_fixture.h"

namespace {

struct Clash {
  const char* what;
  const char* args;     // "@" stands for the run folder's absolute path
  const char* victim;   // the file that must stay as it was
  const char* message;  // part of the refusal
};

std::string WithFolder(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
  return text;
}

// Every file the run reads, in every spelling of its name: the input, the
// key script, the MIDI map, the song (-m) and the text (-t), which are DOS
// names and so also match in another case; and the program's own files.
TEST(Outputs, AnOutputThatIsAnotherFileOfTheRunIsRefused) {
  const Clash cases[] = {
      {"out is the input", "--in=in.wav --out=in.wav", "in.wav", "--out: in.wav is the same file as --in"},
      {"out-dac is the input", "--in=in.wav --out-dac=in.wav", "in.wav", "--out-dac: in.wav is the same file as --in"},
      {"out through a link to the input", "--in=in.wav --out=link.wav", "in.wav", "link.wav is the same file as --in"},
      {"out is the configuration", "--in=in.wav --out=zul33.cfg", "zul33.cfg", "is zul33's own zul33.cfg"},
      {"out is the bank, in another case", "--in=in.wav --out=fm.dat", "FM.DAT", "is zul33's own FM.DAT"},
      {"screen dump is the configuration", "--in=in.wav --screen-dump=./ZUL33.CFG", "zul33.cfg", "zul33's own zul33.cfg"},
      {"two outputs are one file", "--in=in.wav --out=o.wav --out-dac=o.wav", "o.wav", "same file as --out"},
      {"screen dump is the key script", "--in=in.wav --keys=keys.txt --screen-dump=keys.txt", "keys.txt", "--keys"},
      {"out is the song", "--in=in.wav -msong.mid --out=song.mid", "song.mid", "--out: song.mid is the same file as -m"},
      {"out is the song through a link", "--in=in.wav -msong.mid --out=songlink.mid", "song.mid", "same file as -m"},
      {"out-dac is the song through ./sub/..", "--in=in.wav -msong.mid --out-dac=./sub/../song.mid", "song.mid",
       "--out-dac: ./sub/../song.mid is the same file as -m"},
      {"out is the song by its absolute name", "--in=in.wav -msong.mid --out=@/song.mid", "song.mid", "same file as -m"},
      {"the song is named absolutely", "--in=in.wav -m@/sub/../song.mid --out=song.mid", "song.mid", "same file as -m"},
      {"the song is named in DOS form", "--in=in.wav '-mSUB\\..\\SONG.MID' --out=song.mid", "song.mid", "same file as -m"},
      {"the song is named through its link", "--in=in.wav -msonglink.mid --screen-dump=song.mid", "song.mid",
       "--screen-dump: song.mid is the same file as -m"},
      {"the last -m counts", "--in=in.wav -mnotes.txt -msong.mid --out=song.mid", "song.mid", "same file as -m"},
      {"screen dump is the text", "--in=in.wav -tnotes.txt --screen-dump=notes.txt", "notes.txt",
       "--screen-dump: notes.txt is the same file as -t"},
      {"out is the text in another case", "--in=in.wav -tNOTES.TXT --out=./notes.txt", "notes.txt", "same file as -t"},
      {"out-dac is the text by its absolute name", "--in=in.wav -tnotes.txt --out-dac=@/sub/../notes.txt", "notes.txt",
       "same file as -t"},
      {"out is the MIDI map", "--in=in.wav --midi-map=map.txt --out=map.txt", "map.txt",
       "--out: map.txt is the same file as --midi-map"},
      {"screen dump is the MIDI map through a link", "--in=in.wav --midi-map=map.txt --screen-dump=maplink.txt",
       "map.txt", "same file as --midi-map"},
      {"out-dac is the MIDI map named absolutely", "--in=in.wav --midi-map=@/sub/../map.txt --out-dac=./map.txt",
       "map.txt", "same file as --midi-map"},
  };
  for (const Clash& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = HostileFolder("clash");
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("in.wav", (dir + "/link.wav").c_str()), 0);
    WriteFileBytes(dir + "/o.wav", {1, 2, 3});
    WriteFileBytes(dir + "/keys.txt", {'#', '\n'});
    WriteFileBytes(dir + "/song.mid", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-c-major-scale.mid"));
    ASSERT_EQ(::symlink("song.mid", (dir + "/songlink.mid").c_str()), 0);
    WriteFileBytes(dir + "/notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
    std::string map = "pc 1 tap Space\n";
    WriteFileBytes(dir + "/map.txt", std::vector<uint8_t>(map.begin(), map.end()));
    ASSERT_EQ(::symlink(("map.txt"), (dir + "/maplink.txt").c_str()), 0);
    std::vector<uint8_t> before = ReadFileBytes(dir + "/" + c.victim);
    std::string output;
    EXPECT_EQ(RunZul33(dir, WithFolder(c.args, dir), &output), 1) << output;
    EXPECT_NE(output.find(WithFolder(c.message, dir)), std::string::npos) << output;
    EXPECT_EQ(ReadFileBytes(dir + "/" + c.victim), before);
    EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
  }
}

// The files a run reads are no bar to outputs of other names.
TEST(Outputs, OutputsBesideTheSongTextAndMapAreWritten) {
  std::string dir = HostileFolder("beside");
  WriteFileBytes(dir + "/song.mid", ReadFileBytes(std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-c-major-scale.mid"));
  WriteFileBytes(dir + "/notes.txt", {'n', '\n'});
  WriteFileBytes(dir + "/map.txt", {'#', '\n'});
  std::string output;
  EXPECT_EQ(RunZul33(dir, "--in=in.wav -msong.mid -tnotes.txt --midi-map=map.txt --out=o.wav --screen-dump=s.txt",
                     &output),
            0)
      << output;
  EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
  EXPECT_GT(FileBytes(dir + "/s.txt"), 0);
}

// A run refused at start-up (no FM.DAT) or one whose configuration cannot
// be saved (read-only) never reaches the outputs: an existing file stays as
// it was, and no temporary file is left.
TEST(Outputs, ARunThatDoesNotEndWellLeavesTheOldFiles) {
  const struct {
    const char* what;
    const char* breakIt;
  } cases[] = {{"refused at start-up", "FM.DAT"}, {"read-only configuration", "zul33.cfg"}};
  for (const auto& c : cases) {
    std::string dir = HostileFolder("refused");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFileBytes(dir + "/o.wav", old);
    WriteFileBytes(dir + "/d.wav", old);
    if (std::string(c.breakIt) == "FM.DAT") ::unlink((dir + "/FM.DAT").c_str());
    else ::chmod((dir + "/zul33.cfg").c_str(), 0444);
    std::string output;
    RunZul33(dir, "--in=in.wav --out=o.wav --out-dac=d.wav", &output);
    EXPECT_EQ(ReadFileBytes(dir + "/o.wav"), old) << c.what << ": " << output;
    EXPECT_EQ(ReadFileBytes(dir + "/d.wav"), old) << c.what;
    EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{}) << c.what;
  }
}

// A run that ends well replaces an existing output whole, keeps its mode,
// writes through a link to the file it points to, and leaves no temporary.
TEST(Outputs, AGoodRunReplacesTheOutputsInPlace) {
  std::string dir = HostileFolder("good");
  WriteFileBytes(dir + "/o.wav", std::vector<uint8_t>(100000, 7));
  ::chmod((dir + "/o.wav").c_str(), 0600);
  WriteFileBytes(dir + "/real.wav", {1});
  ASSERT_EQ(::symlink("real.wav", (dir + "/d.wav").c_str()), 0);
  std::string output;
  ASSERT_EQ(RunZul33(dir, "--in=in.wav --out=o.wav --out-dac=d.wav", &output), 0) << output;
  EXPECT_TRUE(WavIsWhole(dir + "/o.wav"));
  EXPECT_EQ(WavData(dir + "/o.wav").size(), 8000u * 4);
  struct stat st;
  ASSERT_EQ(::stat((dir + "/o.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((dir + "/d.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(WavData(dir + "/real.wav").size(), 8000u);
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});
}

// A file size limit stands in for a full disk: the run says so, ends with
// status 1 and leaves the old file. An unwritable screen dump fails the run too.
TEST(Outputs, AWriteFailureIsAFailureAndKeepsTheOldFile) {
  std::string dir = HostileFolder("full", 80000);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFileBytes(dir + "/o.wav", old);
  std::string output;
  int status = RunCommand("cd '" + dir + "' && trap '' XFSZ && ulimit -f 200 && '" + ZUL33_BIN +
                              "' --screen=none --in=in.wav --out=o.wav 2>&1",
                          &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("cannot write all of o.wav"), std::string::npos) << output;
  EXPECT_EQ(ReadFileBytes(dir + "/o.wav"), old);
  EXPECT_EQ(TemporaryNames(dir), std::vector<std::string>{});

  EXPECT_EQ(RunZul33(dir, "--in=in.wav --screen-dump=no/such/folder/s.txt", &output), 1) << output;
  EXPECT_NE(output.find("cannot write screen dump"), std::string::npos) << output;
}

}  // namespace
