// Benchmarks of the terminal back-ends, which run on host threads beside
// the machine: one frame of the screen thread when only the level meter
// changed (the common frame; target: at most 50 us, 0.3 % of a core at 60
// frames a second), a whole repaint (after a resize; target: at most 500 us)
// the key path from terminal bytes to set 1 bytes (target: at most 2 us
// a key), and a key script of a million lines parsed (target: at most 64
// bytes an event kept, one second in all).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/host/keys/key_parser.h"
#include "platform/host/keys/key_sender.h"
#include "platform/host/keys/keys_script.h"
#include "platform/host/screen/terminal_screen.h"

namespace {

// A console-like screen: a frame of double lines, text in three colours.
void FillScreen(uint8_t* video) {
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      int i = (row * 80 + column) * 2;
      bool edge = row == 0 || row == 6 || row == 24 || column == 0 || column == 79;
      video[i] = edge ? 205 : uint8_t(' ' + (row * 7 + column) % 90);
      video[i + 1] = uint8_t(edge ? 7 : (column % 3 == 0 ? 8 : column % 3 == 1 ? 2 : 10));
    }
  }
}

void BM_PaintMeterFrame(benchmark::State& state) {
  uint8_t video[VideoBytes];
  FillScreen(video);
  ScreenPainter painter;
  PaintScreen(video, painter);
  int level = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    level = (level + 3) % 6;
    for (int row = 1; row <= 5; ++row) {
      uint8_t attr = row > 5 - level ? 10 : 8;
      video[(row * 80 + 2) * 2 + 1] = attr;
      video[(row * 80 + 77) * 2 + 1] = attr;
    }
    std::string out = PaintScreen(video, painter);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
  state.counters["target_ns"] = 50000;
}

void BM_PaintWholeScreen(benchmark::State& state) {
  uint8_t video[VideoBytes];
  FillScreen(video);
  for (auto _ : state) {
    ScreenPainter painter;
    std::string out = PaintScreen(video, painter);
    benchmark::DoNotOptimize(out);
  }
  state.counters["target_ns"] = 500000;
}

void BM_KeyBytesToSet1(benchmark::State& state) {
  const std::string burst = "\x1b[1;5A\x1bOQf\x1b[3;7~\x1bl,.`\x1b[6~\x1b[24~";
  constexpr int KeysInBurst = 10;
  KeyParser parser;
  KeySender sender;
  std::vector<TermKeyEvent> events;
  std::vector<uint8_t> out;
  uint32_t tick = 0;
  sender.HandlerChanged(true, tick, out);
  sender.PassEnded(tick, out);
  for (auto _ : state) {
    parser.Feed(reinterpret_cast<const uint8_t*>(burst.data()), burst.size(), events);
    for (const auto& e : events) sender.OnTermEvent(e, tick, out);
    for (int pass = 0; pass < KeysInBurst + 1; ++pass) {  // every tap gets its pass before the next burst
      tick += 2;
      sender.PassEnded(tick, out);
    }
    benchmark::DoNotOptimize(out.data());
    events.clear();
    out.clear();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * KeysInBurst);
  state.counters["target_ns_per_key"] = 2000;
}

void BM_KeyScriptMillionLines(benchmark::State& state) {
  constexpr size_t Lines = 1000000;
  std::string text;
  for (size_t i = 0; i < Lines; ++i) text += std::to_string(i / 10) + (i % 3 ? " tap F1\n" : " down Ctrl+Alt # held\n");
  size_t kept = 0;
  for (auto _ : state) {
    std::vector<ScriptEvent> events;
    std::string error;
    if (!ParseKeyScript(text, events, error)) state.SkipWithError(error.c_str());
    kept = events.capacity() * sizeof(ScriptEvent);
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["bytes_per_event"] = double(kept) / double(Lines);
  state.counters["target_bytes_per_event"] = 64;
  state.counters["target_ms"] = 1000;
}

}  // namespace

BENCHMARK(BM_PaintMeterFrame);
BENCHMARK(BM_PaintWholeScreen);
BENCHMARK(BM_KeyBytesToSet1);
BENCHMARK(BM_KeyScriptMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
