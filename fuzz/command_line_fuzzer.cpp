// Any byte string splits without fault; and any list of arguments, quoted by
// the documented rules and split again, comes back unchanged.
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

  // The input read as arguments separated by NUL bytes, which no command
  // line can hold.
  std::vector<std::string> arguments{"prog"};
  std::string line = "prog";
  std::size_t start = 0;
  while (start <= input.size() && !input.empty()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    line += " " + Quote(arguments.back());
    start = end + 1;
  }
  if (SplitCommandLine(line) != arguments) {
    __builtin_trap();
  }
  return 0;
}
