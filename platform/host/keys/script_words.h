// The words of one line of a key script or a MIDI map: split at white
// space, up to a word that starts with "#" (a comment to the end of the
// line), and a word quoted for a message, shortened when it is long.
#pragma once
#include <string>
#include <string_view>
#include <vector>

void SplitWords(std::string_view line, std::vector<std::string_view>& words);
std::string QuotedWord(std::string_view word);
