// The bounded wait for a JACK call's answer; see jack_answer.h.
#include "platform/host/audio/jack_answer.h"

#include <thread>

namespace {

// The wait sleeps at least this long between looks, so an answer or a passed limit may be noticed
// that much late.
constexpr auto GiveUpPoll = std::chrono::milliseconds(20);

}  // namespace

bool AwaitJackAnswer(const std::atomic<bool>& done, std::chrono::seconds limit, const std::function<bool()>& giveUp,
                     std::string& error, bool& gaveUp) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done.load(std::memory_order_acquire)) {
    // Asked after `done` and before the clock: an answer already there wins over both, and giving
    // up wins over a limit that ran out meanwhile.
    if (giveUp && giveUp()) {
      gaveUp = true;
      error = "the run ended before the JACK server answered";
      return false;
    }
    if (std::chrono::steady_clock::now() >= end) {
      error = "the JACK server did not answer within " + std::to_string(limit.count()) + " s (is it stopped?)";
      return false;
    }
    std::this_thread::sleep_for(GiveUpPoll);
  }
  return true;
}
