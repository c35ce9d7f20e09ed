// Tries one command line as RunCommandLine would run it:
//
//   build/native/bin/try_command_line '"my prog" a\"b "c d"'
//
// Shows the program the system would start and the argument vector the
// child's C start-up would give it, then runs the line through
// RunCommandLine. Between the two rules is all that the run printed: the
// child's own output, or the launcher's usage or failure line.
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cuchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "launcher.h"
#include "utf16.h"

namespace {

// The shell hands us UTF-8; the launcher takes UTF-16.
std::optional<std::u16string> FromUtf8(std::string_view text) {
  std::u16string units;
  std::mbstate_t state{};
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end || std::mbsinit(&state) == 0) {
    char16_t unit = 0;
    const std::size_t used = std::mbrtoc16(&unit, at, static_cast<std::size_t>(end - at), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    units += unit;
    if (used != static_cast<std::size_t>(-3)) {
      at += used == 0 ? 1 : used;
    }
  }
  return units;
}

std::string Shown(std::u16string_view text) {
  std::string shown = "[";
  shown.append(*Utf16ToUtf8(text, LoneSurrogate::kReplace)).append("]");
  return shown;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s COMMAND-LINE\n", argv[0]);
    return 2;
  }
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "%s: no C.UTF-8 locale to read the line with\n", argv[0]);
    return 2;
  }
  std::optional<std::u16string> line = FromUtf8(argv[1]);
  if (!line) {
    std::fprintf(stderr, "%s: the line is not UTF-8\n", argv[0]);
    return 2;
  }

  std::printf("program to start: %s\n", Shown(ProgramName(*line)).c_str());
  const std::vector<std::u16string> words = SplitCommandLine(*line);
  for (std::size_t at = 0; at < words.size(); ++at) {
    std::printf("argv[%zu]: %s\n", at, Shown(words[at]).c_str());
  }
  std::printf("--- RunCommandLine\n");
  std::fflush(stdout);
  std::u16string name = u"try_command_line";
  WCHAR* wide[] = {name.data(), line->data(), nullptr};
  const int result = RunCommandLine(2, wide);
  std::fflush(stdout);
  std::printf("--- returned %d\n", result);
  return 0;
}
