// Help panel: seventeen centred lines; digits light green, letters green,
// everything else dark grey. Arrows are code page 437 characters 24 to 27.
// The keys are listed as they act: the text viewer's colouring is on the key
// left of 1, A switches the level meter, and Esc quits (line 15, blank in the
// first design, names the last two).
#include "console/help_panel.h"

#include <string>
#include <string_view>

#include "console/screen.h"

namespace {

constexpr size_t KeyLineLength = 72;  // lines 1 to 15 are padded to this

const char* const helpLines[17] = {
    "H            Help                     Text viewer :",
    "G            Text viewer            \x1B,\x1A,\x18,\x19         Move",
    "F            Presets values         PgUp,PgDn       Pages",
    "F1-F12       Presets                Home,End        Home/End of line",
    "Enter        Reverberator           Ctrl+PgUp,PgDn  Home/End of text",
    "Space        Distortion             Ctrl+\x1B,\x1A        Fast move",
    "1-BkSp,Q-P   In/Out devices toggle  `               Color Text",
    "Z,C,S,X or                          Tab             Coding",
    "Alt+\x1B,\x1A,\x18,\x19  Volumes                  Presets values :",
    "Alt+L        Load TXT file          \x1B,\x1A,\x18,\x19         Move",
    "Alt+M        Load MIDI file         Ctrl+\x18,\x19        Inc/Dec value",
    "[            Play MIDI              PgUp,PgDn       Fast inc/dec value",
    "]            Stop MIDI              Home,End        Max/Min value",
    "B            Clear DelayBuffer      , .             Init cur/all presets",
    "A            Level meter            Esc             Quit (saves all)",
    "Web page : https://zul33.example.org",
    "E-mail   : zul33@example.org",
};

uint8_t HelpAttr(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return AttrLightGreen;
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= 128 && ch <= 239)) return AttrGreen;
  return AttrDarkGrey;
}

}  // namespace

void DrawHelp() {
  for (int k = 1; k <= 17; ++k) {
    // The key lines padded with blanks to one length; no allocation.
    std::string_view text = helpLines[k - 1];
    size_t length = k <= 15 ? size_t(KeyLineLength) : text.size();
    int start = CentreColumn(int(length));
    for (size_t i = 0; i < length; ++i) {
      uint8_t ch = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
      PutCell(6 + k, start + int(i), ch, HelpAttr(ch));
    }
  }
}
