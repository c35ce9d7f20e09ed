#include "command_line.h"

#include <cstddef>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A program name takes no escapes: a file name cannot hold a double quote,
// so a quoted name simply runs to the next quote.
std::string TakeProgramName(std::string_view line, std::size_t& at) {
  if (!line.empty() && line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    const std::size_t end = close == std::string_view::npos ? line.size() : close;
    at = close == std::string_view::npos ? line.size() : close + 1;
    return std::string(line.substr(1, end - 1));
  }
  const std::size_t end = line.find_first_of(" \t");
  at = end == std::string_view::npos ? line.size() : end;
  return std::string(line.substr(0, at));
}

std::string TakeArgument(std::string_view line, std::size_t& at) {
  std::string word;
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    std::size_t slashes = 0;
    while (at < line.size() && line[at] == '\\') {
      ++slashes;
      ++at;
    }
    if (at < line.size() && line[at] == '"') {
      // Backslashes count only before a quote: 2n give n and the quote
      // delimits, 2n+1 give n and a literal quote.
      word.append(slashes / 2, '\\');
      if (slashes % 2 == 1) {
        word += '"';
        ++at;
      } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
        // Two quotes inside a quoted part give one literal quote and the part
        // goes on, as the Universal C Runtime reads them (the old msvcrt.dll
        // and CommandLineToArgvW end the part instead).
        word += '"';
        at += 2;
      } else {
        quoted = !quoted;
        ++at;
      }
    } else {
      word.append(slashes, '\\');
      if (at < line.size() && (quoted || !IsBlank(line[at]))) {
        word += line[at++];
      }
    }
  }
  return word;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::size_t at = 0;
  std::vector<std::string> words{TakeProgramName(line, at)};
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) {
      ++at;
    }
    if (at == line.size()) {
      return words;
    }
    words.push_back(TakeArgument(line, at));
  }
}
