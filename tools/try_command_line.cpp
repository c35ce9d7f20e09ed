// Tries one command line as RunCommandLine would run it:
//
//   build/native/bin/try_command_line '"my prog" a\"b "c d"'
//
// Shows the program the system would start and the argument vector the
// child's C start-up would give it, then runs the line through
// RunCommandLine. Between the two rules is all that the run printed: the
// child's own output, or the launcher's usage or failure line.
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "launcher.h"
#include "utf16.h"

namespace {

// The shell hands us UTF-8; the launcher takes UTF-16. The standard facet
// for the two needs no locale, which a static program under an emulator
// for another byte order could not load.
std::optional<std::u16string> FromUtf8(std::string_view text) {
  const auto& utf8_to_utf16 =
      std::use_facet<std::codecvt<char16_t, char8_t, std::mbstate_t>>(std::locale::classic());
  std::u16string units(text.size(), u'\0');  // never more units than bytes
  std::mbstate_t state{};
  const auto* const from = reinterpret_cast<const char8_t*>(text.data());
  const char8_t* from_next = nullptr;
  char16_t* to_next = nullptr;
  if (utf8_to_utf16.in(state, from, from + text.size(), from_next, units.data(),
                       units.data() + units.size(), to_next) != std::codecvt_base::ok) {
    return std::nullopt;
  }
  units.resize(static_cast<std::size_t>(to_next - units.data()));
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
