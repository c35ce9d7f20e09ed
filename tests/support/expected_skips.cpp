#include "expected_skips.h"

#include <cstddef>

bool MatchesPattern(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // After a `*`, where the pattern goes on and the text it was tried at: a
  // mismatch later lets that star take one more character instead.
  std::size_t star = std::string_view::npos;
  std::size_t resumed = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resumed = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++resumed;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

std::vector<ExpectedSkip> ReadExpectedSkips(std::istream& list, std::string& error) {
  std::vector<ExpectedSkip> skips;
  std::string text;
  for (int line = 1; std::getline(list, text); ++line) {
    // Blanks at the end, or a carriage return, are no part of a message.
    text.erase(text.find_last_not_of(" \t\r") + 1);
    const std::size_t name_start = text.find_first_not_of(" \t");
    if (name_start == std::string::npos || text[name_start] == '#') {
      continue;
    }
    const std::size_t name_end = text.find_first_of(" \t", name_start);
    const std::size_t message_start = text.find_first_not_of(" \t", name_end);
    if (message_start == std::string::npos) {
      error = "line " + std::to_string(line) + " names a case but not the start of its message";
      return {};
    }
    skips.push_back(
        {line, text.substr(name_start, name_end - name_start), text.substr(message_start)});
  }
  return skips;
}

const ExpectedSkip* Expecting(const std::vector<ExpectedSkip>& skips, std::string_view name,
                              std::string_view message) {
  for (const ExpectedSkip& skip : skips) {
    if (MatchesPattern(skip.name, name) && MatchesPattern(skip.message_start + "*", message)) {
      return &skip;
    }
  }
  return nullptr;
}
