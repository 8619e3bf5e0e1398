// Text from outside input (file names, bytes of a file) on its way to the
// host's terminal: control bytes are shown escaped, so that a name cannot
// move the cursor, retitle the window or ring the bell.
#pragma once
#include <string>
#include <string_view>

// Line feeds and tabs pass; other control bytes (C0, DEL, C1 in UTF-8) and
// bytes that are not UTF-8 become \xHH.
std::string Printable(std::string_view text);
