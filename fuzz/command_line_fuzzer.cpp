// Any UTF-16 line splits without fault, lone surrogates and all; and any
// program name and list of arguments, quoted by the documented rules and
// split again, come back unchanged, with the program the system would start
// named as given. The input is read as little-endian 16-bit units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace {

// Quotes one argument so that the splitting rules give it back: backslashes
// are doubled only where a quote follows them, and quotes are escaped.
std::u16string Quote(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) {
    return argument;
  }
  std::u16string quoted = u"\"";
  std::size_t slashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(2 * slashes + 1, u'\\');
    } else {
      quoted.append(slashes, u'\\');
    }
    quoted += c;
    slashes = 0;
  }
  quoted.append(2 * slashes, u'\\');
  quoted += u'"';
  return quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    units += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
  }
  const std::u16string_view input = units;
  SplitCommandLine(input);
  ProgramName(input);

  // The input read as a program name and arguments separated by NUL units,
  // which no command line can hold. A name can hold no quote, as a file
  // name cannot; a quoted one may hold blanks.
  const std::u16string_view head = input.substr(0, input.find(u'\0'));
  const std::u16string program =
      head.find(u'"') == std::u16string_view::npos ? std::u16string(head) : u"prog";
  std::vector<std::u16string> arguments{program};
  std::u16string line = u'"' + program + u'"';
  std::size_t start = head.size() + 1;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find(u'\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    line += u" " + Quote(arguments.back());
    start = end + 1;
  }
  // The system drops the name's trailing spaces; the C start-up keeps them.
  const std::u16string started = program.substr(0, program.find_last_not_of(u' ') + 1);
  if (SplitCommandLine(line) != arguments || ProgramName(line) != started) {
    __builtin_trap();
  }
  return 0;
}
