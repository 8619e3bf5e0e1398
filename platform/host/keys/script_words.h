// The words of one line of a key script or a MIDI map: split at white
// space, up to a word that starts with "#" (a comment to the end of the
// line), and a word quoted for a message, shortened when it is long.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

void SplitWords(std::string_view line, std::vector<std::string_view>& words);
std::string QuotedWord(std::string_view word);

// Hands the words of every line that has any to `parseLine`, in order; the
// first line it refuses (false, with its reason) ends the walk with
// "line N: reason" in `error`.
bool ForEachWordLine(const std::string& text,
                     const std::function<bool(const std::vector<std::string_view>&, std::string&)>& parseLine,
                     std::string& error);
