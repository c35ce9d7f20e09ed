// Any byte string splits without fault; and any program name and list of
// arguments, quoted by the documented rules and split again, come back
// unchanged, with the program the system would start named as given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace {

// Quotes one argument so that the splitting rules give it back: backslashes
// are doubled only where a quote follows them, and quotes are escaped.
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t slashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * slashes + 1, '\\');
    } else {
      quoted.append(slashes, '\\');
    }
    quoted += c;
    slashes = 0;
  }
  quoted.append(2 * slashes, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  SplitCommandLine(input);
  ProgramName(input);

  // The input read as a program name and arguments separated by NUL bytes,
  // which no command line can hold. A name can hold no quote, as a file
  // name cannot; a quoted one may hold blanks.
  const std::string_view head = input.substr(0, input.find('\0'));
  const std::string program = head.find('"') == std::string_view::npos ? std::string(head) : "prog";
  std::vector<std::string> arguments{program};
  std::string line = '"' + program + '"';
  std::size_t start = head.size() + 1;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    line += " " + Quote(arguments.back());
    start = end + 1;
  }
  // The system drops the name's trailing spaces; the C start-up keeps them.
  const std::string started = program.substr(0, program.find_last_not_of(' ') + 1);
  if (SplitCommandLine(line) != arguments || ProgramName(line) != started) {
    __builtin_trap();
  }
  return 0;
}
