// The MIDI byte parser: running status, real-time bytes inside messages,
// system exclusive and system common messages skipped, stray data dropped,
// and a stream cut anywhere parses the same.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/host/keys/midi_parser.h"

namespace {

// Expected messages of one data byte carry 0 as their third field, and that field is compared as
// well.
struct ParseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<MidiMessage> expected;
};
// Printed in the test list as its name, not as bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

bool operator==(const MidiMessage& a, const MidiMessage& b) {
  // Comparing data2 for every kind catches a value left over from an earlier message of two data
  // bytes.
  return a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
}

std::vector<MidiMessage> Parse(const std::vector<uint8_t>& bytes, size_t chunk) {
  // One parser takes all the pieces, so a status or first data byte must be remembered from one
  // Feed to the next. The messages of all calls gather in one list. A chunk of 0 would loop
  // forever.
  MidiParser parser;
  std::vector<MidiMessage> out;
  // The last piece may be shorter: 5 bytes in chunks of 2 are fed as 2, 2 and 1.
  for (size_t i = 0; i < bytes.size(); i += chunk) parser.Feed(bytes.data() + i, std::min(chunk, bytes.size() - i), out);
  return out;
}

class MidiParserCases : public testing::TestWithParam<ParseCase> {};

TEST_P(MidiParserCases, GivesTheChannelMessages) {
  const ParseCase& c = GetParam();
  // Chunks of 1 cut between all bytes; size + 1 gives the whole stream in one call.
  for (size_t chunk : {size_t(1), size_t(2), size_t(3), c.bytes.size() + 1}) {
    std::vector<MidiMessage> got = Parse(c.bytes, chunk);
    // This must stop the test on a mismatch, because the loop below indexes both lists by the
    // length of one.
    ASSERT_EQ(got.size(), c.expected.size()) << "chunks of " << chunk;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(got[i] == c.expected[i]) << "message " << i << " in chunks of " << chunk << ": "
                                           << int(got[i].status) << " " << int(got[i].data1) << " "
                                           << int(got[i].data2);
  }
}

// In ClockInsideMessages, F8, FE and FA vanish without ending running status: B0 50 7F is the
// first message, and 51 00 makes the second under the same B0. System exclusive does end it, so
// the 02 after F7 gives nothing. In SongPositionDataSkipped, F2 takes 10 and 20, and 30 is then
// stray data with no status to belong to.
INSTANTIATE_TEST_SUITE_P(
    Streams, MidiParserCases,
    testing::Values(
        ParseCase{"ProgramChange", {0xC0, 0x01}, {{0xC0, 1, 0}}},
        ParseCase{"RunningStatusProgramChanges", {0xC3, 0x01, 0x02, 0x03}, {{0xC3, 1, 0}, {0xC3, 2, 0}, {0xC3, 3, 0}}},
        ParseCase{"RunningStatusControlChanges", {0xB0, 0x50, 0x7F, 0x51, 0x7F}, {{0xB0, 0x50, 0x7F}, {0xB0, 0x51, 0x7F}}},
        ParseCase{"ClockInsideMessages",
                  {0xF8, 0xB0, 0xF8, 0x50, 0xF8, 0x7F, 0xF8, 0x51, 0xFE, 0x00, 0xFA},
                  {{0xB0, 0x50, 0x7F}, {0xB0, 0x51, 0x00}}},
        ParseCase{"SystemExclusiveSkipped", {0xF0, 0x43, 0x10, 0x4C, 0xF7, 0xC0, 0x05}, {{0xC0, 5, 0}}},
        ParseCase{"SystemExclusiveEndsRunningStatus", {0xC0, 0x01, 0xF0, 0x7E, 0xF7, 0x02}, {{0xC0, 1, 0}}},
        ParseCase{"StatusEndsUnfinishedSystemExclusive", {0xF0, 0x01, 0x02, 0x90, 0x24, 0x64}, {{0x90, 0x24, 0x64}}},
        ParseCase{"SongPositionDataSkipped", {0xF2, 0x10, 0x20, 0x30, 0xC1, 0x07}, {{0xC1, 7, 0}}},
        ParseCase{"TimeCodeAndSongSelectSkipped", {0xF1, 0x10, 0xF3, 0x02, 0xF6, 0xC0, 0x00}, {{0xC0, 0, 0}}},
        ParseCase{"DataWithoutStatusDropped", {0x01, 0x02, 0xC0, 0x03}, {{0xC0, 3, 0}}},
        ParseCase{"StatusCutsAMessageShort", {0xB0, 0x50, 0xC0, 0x04}, {{0xC0, 4, 0}}},
        ParseCase{"ChannelPressureOneByte", {0xD2, 0x40, 0x41}, {{0xD2, 0x40, 0}, {0xD2, 0x41, 0}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
