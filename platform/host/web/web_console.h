// Screen and key back-end for a web browser: an HTTP and WebSocket server
// (libwebsockets, on a host thread of its own) that serves the console page
// and sends every client the video memory as changed cells, at most 30
// frames a second, the display font and the audio status; the keys the page
// reports go through the machine's one key sender, as the terminal's do.
// Neither the machine nor the audio thread ever waits for it: it reads video
// memory and the status as the terminal screen does, and a client that does
// not keep up skips frames or is dropped.
#pragma once
#include <string>

#include "platform/host/web/web_access.h"

struct WebConsoleOptions {
  WebAddress address;
  std::string token;          // "" when none is asked for (loopback without --web-token-file)
  bool tokenFromFile = false; // the report then does not show it
  bool holdLog = false;       // keep log lines until the close (the terminal shows the console)
};

// Listens and starts the server thread; false with a message when the
// address cannot be had.
bool OpenWebConsole(const WebConsoleOptions& options, std::string& error);
// The start-up report: the address to open, with the token.
std::string WebConsoleReport();
// Closes every connection and stops the thread; held log lines go to
// standard error.
void CloseWebConsole();
