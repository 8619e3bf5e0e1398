// A call into JACK's library made on a thread of its own: a server that is
// stopped never answers, and the caller must still go on. The wait for the
// call's answer is bounded and ends early when the run is to end.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

constexpr auto JackAnswerLimit = std::chrono::seconds(5);

// Waits until `done`, at most `limit`, asking `giveUp` (may be empty) now
// and then. False when the answer did not come: `error` says why, and
// `gaveUp` is set when `giveUp` said so.
bool AwaitJackAnswer(const std::atomic<bool>& done, std::chrono::seconds limit, const std::function<bool()>& giveUp,
                     std::string& error, bool& gaveUp);
