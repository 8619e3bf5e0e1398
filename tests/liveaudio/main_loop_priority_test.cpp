// The main loop above the audio thread on one CPU: each period is answered
// as the audio thread hands it over, and a main loop that runs long there
// (a calculation) is put below the audio thread by a watcher, so that the
// periods go on, late, instead of stopping until the loop is done; once the
// loop waits for input again it is back above. Needs real-time rights.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/audio/audio_live.h"

namespace {

constexpr uint32_t Rate = 48000, Frames = 64;
constexpr int AudioPriority = 20;

std::atomic<uint64_t> captured{0}, answered{0}, late{0};

void Capture(const AudioFrame*, AudioFrame*, uint32_t) { captured.fetch_add(1); }
bool Answered() { return answered.load() >= captured.load(); }
bool KeepingUp() { return true; }
uint32_t Play(const AudioFrame*, AudioFrame*, uint32_t frames, bool) {
  if (Answered()) return 0;
  late.fetch_add(1);
  return frames;
}
void LateCounts(uint64_t& periods, uint64_t& samples) {
  periods = late.load();
  samples = 0;
}

// Periods on the wall clock from a real-time thread of its own, as a
// device's; a watcher stands in for the server's xrun reports.
class PacedAudio : public LiveAudio {
 public:
  ~PacedAudio() override { Stop(); }

  bool Open() {
    std::string error;
    if (!Prepare(Rate, Rate, Frames, error)) return false;
    SetLatencyMode(true);
    SetPeriodHandler(LivePeriod{Capture, Answered, KeepingUp, Play, LateCounts});
    StartDeviceThread([this] {
      realtime_ = RequestRealtime(AudioPriority) == 0;
      DeviceThreadUp();
      RunOnWallClock(Frames, true, [this] { return DeviceThreadRunning(); });
    });
    if (!realtime_) return false;
    SettlePriorities(AudioPriority, true);
    // Real-time (lowest), so that a loaded machine does not hold it up.
    watcher_ = std::thread([this] {
      RequestRealtime(1);
      while (watching_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        WatchMainLoop();
      }
    });
    return true;
  }

  void Stop() override {
    watching_ = false;
    if (watcher_.joinable()) watcher_.join();
    StopDeviceThread();
    LowerMainThread();
  }

  std::string describe() const override { return Details("paced", Frames); }

 private:
  std::atomic<bool> realtime_{false}, watching_{true};
  std::thread watcher_;
};

// As the kernel has it (the thread library keeps what it set itself).
int MainPriority() {
  sched_param param{};
  if (sched_getscheduler(0) != SCHED_FIFO || sched_getparam(0, &param) != 0) return 0;
  return param.sched_priority;
}

// The main loop's part for `seconds`: answer each period once it is handed
// over, sleeping in between.
void AnswerPeriods(AudioHost& audio, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint32_t seen = audio.InputSequence();
  while (std::chrono::steady_clock::now() < end) {
    uint32_t now = audio.InputSequence();
    if (now == seen) {
      audio.WaitForInput(seen);
      continue;
    }
    seen = now;
    answered.store(captured.load());
    audio.OutputDelivered();
  }
}

TEST(MainLoopPriority, AboveTheAudioThreadAndPutBelowWhileItRunsLong) {
  PacedAudio audio;
  if (!audio.Open()) GTEST_SKIP() << "no real-time rights";
  EXPECT_NE(audio.describe().find("audio thread real-time priority 20, main loop real-time priority 21"),
            std::string::npos)
      << audio.describe();
  for (int i = 0; i < 200 && captured.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(captured.load(), 0u) << "the device thread runs no periods";
  audio.MainLoopStarted();
  ASSERT_EQ(MainPriority(), AudioPriority + 1);

  AnswerPeriods(audio, 0.3);
  EXPECT_EQ(MainPriority(), AudioPriority + 1);

  // A calculation of 200 ms on the audio thread's CPU, above it: without the
  // watcher no period would run until its end.
  uint64_t before = captured.load(), lateBefore = late.load();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < end) {
  }
  uint64_t during = captured.load() - before;
  EXPECT_GE(during, 75u) << "the audio thread stood still while the main loop ran (150 periods due)";
  EXPECT_GE(late.load() - lateBefore, during / 2) << "the periods of the calculation were not late";
  EXPECT_EQ(MainPriority(), AudioPriority - 1) << "the main loop stayed above the audio thread";

  // Waiting for input again, it goes back above and keeps up.
  AnswerPeriods(audio, 0.3);
  EXPECT_EQ(MainPriority(), AudioPriority + 1);
  audio.Stop();
  EXPECT_EQ(MainPriority(), 0) << "the main loop kept real-time priority after the stream";
}

}  // namespace
