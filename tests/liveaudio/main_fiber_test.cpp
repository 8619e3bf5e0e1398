// The main loop as a context the audio thread runs: a loop that parks on
// its input is resumed by the next cycle on the audio thread, comes home
// when it asks, and is taken back by the main thread when no cycle comes
// (the wait's limit) or when input comes from a thread that does not run
// it. The test's own thread is the loop.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/audio/main_fiber.h"

namespace {

constexpr long MillisecondNanos = 1000000;

pid_t Tid() { return pid_t(::syscall(SYS_gettid)); }

class MainFiberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MainFiber::available()) GTEST_SKIP() << "no context switch on this processor";
    ASSERT_TRUE(fiber_.Prepare());
  }

  // Cycles as a device's, each running the parked loop, until stopped.
  void StartCycles() {
    audio_ = std::thread([this] {
      audioTid_ = Tid();
      for (int i = 0; i < 5000 && !stop_; ++i) {
        sequence_.fetch_add(1);
        if (fiber_.RunHere()) {
          ran_.fetch_add(1);
        } else {
          fiber_.Nudge();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    while (audioTid_ == 0) std::this_thread::yield();
  }

  void StopCycles() {
    fiber_.GoHome();  // the test goes on on its own thread
    stop_ = true;
    if (audio_.joinable()) audio_.join();
  }

  MainFiber fiber_;
  std::atomic<uint32_t> sequence_{0};
  std::atomic<bool> stop_{false};
  std::atomic<pid_t> audioTid_{0};
  std::atomic<int> ran_{0};
  std::thread audio_;
};

TEST_F(MainFiberTest, TheCyclesRunTheParkedLoopOnTheirThreadAndItComesHomeWhenAsked) {
  pid_t home = Tid();
  StartCycles();
  int onAudio = 0, periods = 0;
  uint32_t seen = sequence_.load();
  for (; periods < 200; ++periods) {
    fiber_.Park(sequence_, seen, 20 * MillisecondNanos);
    seen = sequence_.load();
    if (Tid() == audioTid_) ++onAudio;
  }
  bool wasOnAudio = fiber_.onAudioThread();
  fiber_.GoHome();
  pid_t after = Tid();
  StopCycles();
  EXPECT_GE(onAudio, 190) << "of " << periods << " periods";
  EXPECT_GE(ran_.load(), onAudio);
  EXPECT_TRUE(wasOnAudio);
  EXPECT_EQ(after, home);
  EXPECT_FALSE(fiber_.onAudioThread());
}

TEST_F(MainFiberTest, WithoutCyclesTheMainThreadTakesTheLoopBackAfterTheLimit) {
  pid_t home = Tid();
  auto start = std::chrono::steady_clock::now();
  fiber_.Park(sequence_, sequence_.load(), 20 * MillisecondNanos);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Tid(), home);
  EXPECT_GE(waited, std::chrono::milliseconds(19));
  EXPECT_LT(waited, std::chrono::seconds(1));
}

TEST_F(MainFiberTest, InputFromAThreadThatDoesNotRunTheLoopWakesTheMainThread) {
  pid_t home = Tid();
  std::thread clock([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sequence_.fetch_add(1);
    fiber_.Nudge();
  });
  auto start = std::chrono::steady_clock::now();
  fiber_.Park(sequence_, sequence_.load(), 5000 * MillisecondNanos);
  auto waited = std::chrono::steady_clock::now() - start;
  clock.join();
  EXPECT_EQ(Tid(), home);
  EXPECT_LT(waited, std::chrono::seconds(1));
}

// Cycles stop while the loop is parked (a stalled server) and come back:
// the loop goes on on the main thread meanwhile, and on the audio thread
// again afterwards.
TEST_F(MainFiberTest, TheLoopGoesOnAtHomeWhileCyclesStopAndReturnsToThemAfter) {
  pid_t home = Tid();
  StartCycles();
  uint32_t seen = sequence_.load();
  for (int i = 0; i < 20; ++i) {
    fiber_.Park(sequence_, seen, 20 * MillisecondNanos);
    seen = sequence_.load();
  }
  StopCycles();
  int atHome = 0;
  for (int i = 0; i < 3; ++i) {
    fiber_.Park(sequence_, sequence_.load(), 20 * MillisecondNanos);
    if (Tid() == home) ++atHome;
  }
  stop_ = false;
  audioTid_ = 0;
  ran_ = 0;
  StartCycles();
  int onAudio = 0;
  seen = sequence_.load();
  for (int i = 0; i < 50; ++i) {
    fiber_.Park(sequence_, seen, 20 * MillisecondNanos);
    seen = sequence_.load();
    if (Tid() == audioTid_) ++onAudio;
  }
  StopCycles();
  EXPECT_EQ(atHome, 3);
  EXPECT_GE(onAudio, 45);
}

}  // namespace
