// Sizes: DOS counts a file's size in 32 bits. A host file beyond 4 GiB must
// be too large for every loader, not a small file with its size cut short.
// The files are sparse, so they take no room on the disk.
#include <unistd.h>

#include "hostile/hostile_fixture.h"

namespace {

constexpr long long FourGiB = 4294967296ll;

void GrowBy4GiB(const std::string& path) {
  long long size = FileBytes(path);
  ASSERT_EQ(::truncate(path.c_str(), FourGiB + size), 0);
}

TEST(Sizes, AConfigurationBeyond4GiBIsDamagedAndLeftAlone) {
  std::string dir = HostileFolder("size-cfg");
  GrowBy4GiB(dir + "/zul33.cfg");
  std::string output;
  RunZul33(dir, "--in=in.wav", &output);
  EXPECT_NE(output.find("File ZUL33.CFG Damaged"), std::string::npos) << output;
  EXPECT_EQ(FileBytes(dir + "/zul33.cfg"), FourGiB + 12204) << "not replaced";
}

TEST(Sizes, ATextBeyond4GiBIsTooLargeForMemory) {
  std::string dir = HostileFolder("size-txt");
  WriteFileBytes(dir + "/big.txt", std::vector<uint8_t>(10, 'a'));
  GrowBy4GiB(dir + "/big.txt");
  std::string output;
  EXPECT_EQ(RunZul33(dir, "--in=in.wav -tbig.txt --screen-dump=screen.txt", &output), 0) << output;
  std::vector<uint8_t> screen = ReadFileBytes(dir + "/screen.txt");
  EXPECT_NE(std::string(screen.begin(), screen.end()).find("Not enough memory to load TXT file"), std::string::npos);
}

TEST(Sizes, AnOldConfigurationBeyond4GiBIsDamaged) {
  std::string dir = MakeTempDir("size-zul30");
  std::string source = std::string(ZUL_BINARY_DIR) + "/data/zul30.cfg";
  if (FileBytes(source) < 0) GTEST_SKIP() << "no zul30.cfg built";
  WriteFileBytes(dir + "/zul30.cfg", ReadFileBytes(source));
  GrowBy4GiB(dir + "/zul30.cfg");
  std::string output;
  RunCommand("cd '" + dir + "' && '" + ZULCONV_BIN + "' 2>&1", &output);
  EXPECT_NE(output.find("File ZUL30.CFG damaged"), std::string::npos) << output;
  EXPECT_EQ(FileBytes(dir + "/zul33.cfg"), -1) << "nothing converted";
}

}  // namespace
