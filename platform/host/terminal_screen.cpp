// Terminal screen: drawing thread, mode-set switch, console text sink.
#include "platform/host/terminal_screen.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/host/cp437.h"
#include "platform/host/printable.h"
#include "platform/host/terminal_session.h"
#include "platform/runtime.h"

namespace {

// Shows video memory on the terminal from a thread of its own. OpenTerminalScreen starts the
// thread and routes console text here, but frames are drawn only once TerminalScreenModeSet has
// entered the screen. Each frame copies video memory and PaintScreen sends the cells that differ
// from the painter's record. The output lock keeps frames, mode sets and console text apart, while
// stopLock guards only the stop flag.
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

struct DrawState {
  ScreenPainter painter;
  unsigned generation = 0;
  int columns = 0, rows = 0;
  bool messageShown = false;
};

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
  // These defaults stand when the size is unknown, so the console is then drawn as if it fitted.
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
    // The notice has overwritten the cells, so the record no longer holds and the next console
    // frame must be whole.
    s.painter.valid = false;
    return;
  }
  s.messageShown = false;
  uint8_t video[VideoBytes];
  CopyVideoMemory(video);
  std::string bytes = PaintScreen(video, s.painter);
  if (!bytes.empty()) TerminalWrite(bytes);
}

void DrawLoop() {
  DrawState state;
  std::unique_lock<std::mutex> wait(stopLock);
  while (!stopping) {
    stopSignal.wait_for(wait, FrameInterval);
    if (stopping) break;
    // stopLock is not held while drawing, so a slow terminal does not block the setting of the
    // flag; a notification missed meanwhile is caught by the loop's test.
    wait.unlock();
    DrawFrame(state);
    wait.lock();
  }
}

// Console text goes to the main screen, as on a PC once text mode is reset.
void ConsoleText(const std::string& text) {
  // Text still buffered in stdio goes out first, since TerminalWrite does not pass through that
  // buffer.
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
  // Example: 0x1E has foreground 14, giving 90 + 3, and background 1, giving 40 + 4, so the
  // sequence is ESC[93;44m.
  AppendNumber(out, (fg < 8 ? 30 : 90) + ansiColour[fg & 7]);
  out += ';';
  AppendNumber(out, (bg < 8 ? 40 : 100) + ansiColour[bg & 7]);  // bit 7 is a bright background, not blink
  out += 'm';
  return out;
}

std::string PaintScreen(const uint8_t video[VideoBytes], ScreenPainter& p) {
  std::string out;
  if (!p.valid) out = "\x1b[0m\x1b[H\x1b[2J";
  // No cell matches -1, so the first cell sent in each call carries its own position and colours,
  // whatever was written in between.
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
      out += Cp437ToUtf8(ch);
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
                     " x " + std::to_string(rows) + ".";
  // Cut to one line: at 40 columns the first 40 characters remain. A width of zero or less leaves
  // the text whole.
  if (columns > 0 && text.size() > size_t(columns)) text.resize(size_t(columns));
  return text;
}

void OpenTerminalScreen() {
  // Assigning to a std::thread that is still joinable would end the process, so a second open must
  // stop here.
  if (screenOpen) return;
  screenOpen = true;
  stopping = false;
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
  // Joined after stopLock is released, because the drawing thread needs that lock to leave its
  // wait.
  drawer.join();
}
