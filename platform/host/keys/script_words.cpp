// Words of script and map lines.
#include "platform/host/keys/script_words.h"

namespace {

// Cuts text into lines and lines into words, and quotes words for error messages. ForEachWordLine
// drives SplitWords and reuses one vector for all lines. The words are views into the caller's
// text, so a callback must copy what it keeps.
constexpr size_t QuotedChars = 40;  // what a message shows of a word

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

void SplitWords(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    // Tested only where a word starts, so "a#b" stays one word.
    if (i >= line.size() || line[i] == '#') return;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
}

std::string QuotedWord(std::string_view word) {
  if (word.size() <= QuotedChars) return "\"" + std::string(word) + "\"";
  return "\"" + std::string(word.substr(0, QuotedChars)) + "...\" (" + std::to_string(word.size()) + " characters)";
}

bool ForEachWordLine(const std::string& text,
                     const std::function<bool(const std::vector<std::string_view>&, std::string&)>& parseLine,
                     std::string& error) {
  std::vector<std::string_view> words;
  int number = 0;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + from, end - from);
    // Without a final newline this steps past the end and stops the loop.
    from = end + 1;
    // Counted before empty lines are skipped, so messages give the line's place in the file.
    ++number;
    SplitWords(line, words);
    if (words.empty()) continue;
    std::string why;
    if (!parseLine(words, why)) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}
