#include "command_line.h"

#include <cstddef>

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The C start-up reads argv[0] with no escapes: a file name cannot hold a
// double quote, so every quote just turns quoting on or off.
std::u16string TakeArgumentZero(std::u16string_view line, std::size_t& at) {
  std::u16string name;
  bool quoted = false;
  for (; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
    if (line[at] == u'"') {
      quoted = !quoted;
    } else {
      name += line[at];
    }
  }
  return name;
}

std::u16string TakeArgument(std::u16string_view line, std::size_t& at) {
  std::u16string word;
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    std::size_t slashes = 0;
    while (at < line.size() && line[at] == u'\\') {
      ++slashes;
      ++at;
    }
    if (at < line.size() && line[at] == u'"') {
      // Backslashes count only before a quote: 2n give n and the quote
      // delimits, 2n+1 give n and a literal quote.
      word.append(slashes / 2, u'\\');
      if (slashes % 2 == 1) {
        word += u'"';
        ++at;
      } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
        // Two quotes inside a quoted part give one literal quote and the part
        // goes on, as the Universal C Runtime reads them (the old msvcrt.dll
        // and CommandLineToArgvW end the part instead).
        word += u'"';
        at += 2;
      } else {
        quoted = !quoted;
        ++at;
      }
    } else {
      word.append(slashes, u'\\');
      if (at < line.size() && (quoted || !IsBlank(line[at]))) {
        word += line[at++];
      }
    }
  }
  return word;
}

}  // namespace

std::u16string ProgramName(std::u16string_view line) {
  if (line.empty() || line.front() != u'"') {
    return std::u16string(line.substr(0, line.find_first_of(u" \t")));
  }
  std::u16string_view name = line.substr(1, line.find(u'"', 1) - 1);
  // Windows drops trailing spaces from a path's last part, so "prog " starts prog.
  name.remove_suffix(name.size() - (name.find_last_not_of(u' ') + 1));
  return std::u16string(name);
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::size_t at = 0;
  std::vector<std::u16string> words{TakeArgumentZero(line, at)};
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
