// Terminal screen: drawing thread, mode-set switch, console text sink.
#include "platform/host/screen/terminal_screen.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/machine/audio_status.h"
#include "platform/host/screen/display_font.h"
#include "platform/host/screen/printable.h"
#include "platform/host/screen/terminal_session.h"
#include "platform/dos/runtime.h"

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
constexpr auto FrameInterval = std::chrono::microseconds(16667);  // about 60 frames a second
// Text colour index to the terminal's colour number (0 black, 1 red, 2 green,
// 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white).
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::thread drawer;
std::mutex stopLock;
std::condition_variable stopSignal;
bool stopping = false;
bool screenOpen = false;
// False while the size notice stands in for the console: keys wait then.
std::atomic<bool> consoleShown{true};

struct DrawState {
  ScreenPainter painter;
  unsigned generation = 0;
  int columns = 0, rows = 0;
  bool messageShown = false;
  std::string status;  // the status line as shown
};

// The row below the console, on a terminal taller than 25 rows.
void DrawStatusLine(DrawState& s, int columns, bool whole) {
  std::string text = StatusLineText(AudioStatusSnapshot(), columns);
  if (!whole && text == s.status) return;
  s.status = text;
  TerminalWrite("\x1b[" + std::to_string(Rows + 1) + ";1H\x1b[0m\x1b[2K" + AttributeSgr(0x07) + text + "\x1b[0m");
}

void DrawFrame(DrawState& s) {
  std::lock_guard<std::mutex> guard(TerminalOutputLock());
  if (!TerminalOnScreen()) {
    s.painter.valid = false;
    s.messageShown = false;
    return;
  }
  if (s.generation != TerminalScreenGeneration()) {
    s.generation = TerminalScreenGeneration();
    s.painter.valid = false;
    s.messageShown = false;
  }
  int columns = Columns, rows = Rows;
  if (TerminalSize(columns, rows) && (columns != s.columns || rows != s.rows)) {
    s.columns = columns;
    s.rows = rows;
    s.painter.valid = false;  // a resize may have moved or wiped what was shown
    s.messageShown = false;
  }
  if (columns < Columns || rows < Rows) {
    if (!s.messageShown) TerminalWrite("\x1b[0m\x1b[H\x1b[2J" + TooSmallMessage(columns, rows));
    s.messageShown = true;
    s.painter.valid = false;
    consoleShown = false;
    return;
  }
  s.messageShown = false;
  bool whole = !s.painter.valid;
  uint8_t video[VideoBytes];
  CopyVideoMemory(video);
  std::string bytes = PaintScreen(video, s.painter);
  if (!bytes.empty()) TerminalWrite(bytes);
  if (rows > Rows) DrawStatusLine(s, columns, whole);
  consoleShown = true;
}

void DrawLoop() {
  DrawState state;
  std::unique_lock<std::mutex> wait(stopLock);
  while (!stopping) {
    stopSignal.wait_for(wait, FrameInterval);
    if (stopping) break;
    wait.unlock();
    DrawFrame(state);
    wait.lock();
  }
}

// Console text goes to the main screen, as on a PC once text mode is reset.
void ConsoleText(const std::string& text) {
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(TerminalOutputLock());
  TerminalLeaveScreen();
  TerminalWrite(Printable(text));
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

void TerminalScreenModeSet() {
  if (!screenOpen) return;
  std::lock_guard<std::mutex> guard(TerminalOutputLock());
  TerminalEnterScreen();
}

std::string AttributeSgr(uint8_t attribute) {
  int fg = attribute & 15, bg = attribute >> 4;
  std::string out = "\x1b[";
  AppendNumber(out, (fg < 8 ? 30 : 90) + ansiColour[fg & 7]);
  out += ';';
  AppendNumber(out, (bg < 8 ? 40 : 100) + ansiColour[bg & 7]);  // bit 7 is a bright background, not blink
  out += 'm';
  return out;
}

std::string PaintScreen(const uint8_t video[VideoBytes], ScreenPainter& p) {
  std::string out;
  if (!p.valid) out = "\x1b[0m\x1b[H\x1b[2J";
  int cursorRow = -1, cursorColumn = -1, attribute = -1;
  for (int row = 0; row < Rows; ++row) {
    for (int column = 0; column < Columns; ++column) {
      int i = (row * Columns + column) * 2;
      uint8_t ch = video[i], attr = video[i + 1];
      if (p.valid && p.shown[i] == ch && p.shown[i + 1] == attr) continue;
      if (row != cursorRow || column != cursorColumn) {
        out += "\x1b[";
        AppendNumber(out, row + 1);
        out += ';';
        AppendNumber(out, column + 1);
        out += 'H';
      }
      if (attr != attribute) out += AttributeSgr(attr);
      attribute = attr;
      out += FontGlyphUtf8(ch);
      cursorRow = row;
      cursorColumn = column + 1;  // after the last column the cursor waits to wrap: move it anew
      p.shown[i] = ch;
      p.shown[i + 1] = attr;
    }
  }
  p.valid = true;
  return out;
}

std::string TooSmallMessage(int columns, int rows) {
  std::string text = "The console needs a terminal of at least 80 x 25; this one is " + std::to_string(columns) +
                     " x " + std::to_string(rows) + ". Keys wait until it is larger; Esc quits.";
  // Words wrap at the terminal's width; a word longer than a line is cut.
  size_t width = columns > 0 ? size_t(columns) : text.size();
  std::string out, line;
  int lines = 0;
  auto endLine = [&] {
    if (rows <= 0 || lines < rows) {
      if (lines++ > 0) out += "\r\n";
      out += line.substr(0, width);
    }
    line.clear();
  };
  size_t from = 0;
  while (from < text.size()) {
    size_t space = text.find(' ', from);
    std::string word = text.substr(from, space == std::string::npos ? std::string::npos : space - from);
    from = space == std::string::npos ? text.size() : space + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) endLine();
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) endLine();
  return out;
}

std::string StatusLineText(const AudioStatus& status, int columns) {
  std::string late = "late " + std::to_string(status.latePeriods);
  if (status.lateSamples > 0) late += " (" + std::to_string(status.lateSamples) + " samples)";
  if (!status.heldReason.empty()) {
    char held[64];
    std::snprintf(held, sizeof held, "  held %.1f s: %s", status.heldSeconds, status.heldReason.c_str());
    late += held;
  }
  std::string counts = "xruns " + std::to_string(status.xruns) + "  " + late;
  if (status.lostNanos > 0) {
    char lost[32];
    std::snprintf(lost, sizeof lost, "  lost %.1f s", double(status.lostNanos) / 1e9);
    counts += lost;
  }
  if (status.keysDropped > 0) counts += "  keys dropped " + std::to_string(status.keysDropped);
  counts += "  Esc quits";
  std::string audio = status.backEnd.empty() ? "No audio" : "Audio " + status.backEnd + ": " + status.state;
  size_t width = columns > 0 ? size_t(columns) : 80;
  // The counts and "Esc quits" always show; a long state is cut to make room.
  if (audio.size() + 2 + counts.size() > width)
    audio.resize(width > counts.size() + 2 ? width - counts.size() - 2 : 0);
  return audio + "  " + counts;
}

bool TerminalConsoleShown() { return consoleShown; }

void OpenTerminalScreen() {
  if (screenOpen) return;
  screenOpen = true;
  stopping = false;
  consoleShown = true;
  RtSetConsoleSink(ConsoleText);
  drawer = std::thread(DrawLoop);
}

void CloseTerminalScreen() {
  if (!screenOpen) return;
  screenOpen = false;
  RtSetConsoleSink(nullptr);
  {
    std::lock_guard<std::mutex> guard(stopLock);
    stopping = true;
  }
  stopSignal.notify_all();
  drawer.join();
  consoleShown = true;
}
