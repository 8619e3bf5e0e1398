// The offline sample clock: each conversion moves virtual time one sample
// period on, and the periods add up to the exact frame times, so the FM
// chip's output clock and the machine's time never drift apart.
#include <gtest/gtest.h>

#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/sample_clock.h"
#include "support/test_machine.h"

namespace {

TEST(OfflineSampleClock, ASecondOfSamplesIsExactlyASecondAtEveryRate) {
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u}) {
    std::string dir = MakeTempDir("clock");
    WriteWav8(dir + "/in.wav", std::vector<uint8_t>(2 * rate, 128), rate);
    MachineOptions o;
    o.in = dir + "/in.wav";
    BootTestMachineWithAudio(o);
    uint64_t start = MachineNanos();
    uint8_t byte = 0;
    for (int second = 1; second <= 2; ++second) {
      for (uint32_t i = 0; i < rate; ++i) ASSERT_TRUE(SampleClockTryInput(byte));
      EXPECT_EQ(MachineNanos() - start, uint64_t(second) * 1000000000ull) << rate << " Hz";
    }
    MachineHalt();
  }
}

}  // namespace
