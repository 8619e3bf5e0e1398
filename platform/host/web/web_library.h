// The web server's library (libwebsockets, with the TLS libraries it pulls
// in), loaded when the console is first asked for with --web.
#pragma once
#include <string>

// Load it before the first call into it; false with the reason when it is
// not there.
bool LoadWebLibrary(std::string& error);
