// One seeded stream of command lines, each run through RunCommandLine to a
// child that reports the argument vector its C start-up gave it. The native
// build runs them over the stand-in and writes what came of each line; a
// Windows build runs the same lines over the system's process calls and C
// runtime and must come to the same, line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_line_stream.h"
#include "launcher_fixture.h"
#include "utf16.h"

namespace {

constexpr std::uint32_t kSeed = 20261213;

// Lines that pin the corners down, run before the random ones. %P stands for
// the child, %R for its report file. Where Wine is known to part from
// Windows, which the stand-in follows, the line carries Wine's answer.
struct Corner {
  std::u16string_view pattern;
  const char* wine = nullptr;
};

constexpr Corner kCorners[] = {
    {u"%P \"%R\" argv a b"},
    {u"\"%P\" \"%R\" argv a b"},
    {u"\"%P\"x \"%R\" argv a"},
    {u"\"%P\"x\"y z\" \"%R\" argv a"},
    // Windows' C start-up only turns quoting on and off in argv[0]; Wine's
    // reads a quote straight after the closing one as a literal quote.
    {u"\"%P\"\"y z\" \"%R\" argv a", R"(["<child>\"y z" "a"])"},
    {u"\"%P\"\"\" \"%R\" argv a", R"(["<child>\"" "a"])"},
    // ... and reads argv[0] by the rules for arguments, where Windows' takes
    // a backslash before a quote as a backslash.
    {u"\"%P\"\\\"x\\\" \"%R\" argv a", R"(["<child>\"x\"" "a"])"},
    {u"\"%P \"%R\" argv a"},
    {u" %P \"%R\" argv a"},
    {u"\t%P \"%R\" argv a"},
    {u"\"%P %R argv a"},
    {u"%P \"%R\" argv a\"b c\" d"},
    {u"%P \"%R\" argv \"a\"\"b\" c"},
    {u"%P \"%R\" argv \"a\"\"\"b c\""},
    {u"%P \"%R\" argv a\\\\\\\"b \"c\\\\\" d\\"},
    {u"%P \"%R\" argv \""},
    {u"%P \"%R\" argv \"\" \"\" x"},
    {u"%P \"%R\" argv a\t\"\t\"\tb   "},
    {u"%P \"%R\" argv \u00fc \u65e5\u672c \U0001F600"},
};

std::u16string Expand(std::u16string_view pattern, std::u16string_view program,
                      std::u16string_view report) {
  std::u16string line;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == u'%' && at + 1 < pattern.size()) {
      line.append(pattern[++at] == u'P' ? program : report);
    } else {
      line += pattern[at];
    }
  }
  return line;
}

// Quotes and escapes an argument so that a report line shows it exactly.
std::string Shown(std::string_view argument) {
  std::string shown = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '\\') {
      shown += '\\';
    }
    shown += c == '\t' ? std::string("\\t") : std::string(1, c);
  }
  return shown + "\"";
}

#ifdef DIFFERENTIAL_REFERENCE
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}
#endif

class DifferentialTest : public LauncherTest {
 protected:
  // What came of one command line: the launcher's failure line, or the
  // child's argument vector with the child's own name written <child>.
  std::string OutcomeOf(const std::u16string& line) {
    std::filesystem::remove(report_path());
    const Outcome outcome = Run({u"launcher", line});
    if (!outcome.printed.empty()) {
      return outcome.printed.substr(0, outcome.printed.find('\n'));
    }
    if (!std::filesystem::exists(report_path())) {
      return "started; the child wrote no report";
    }
    std::string report = Report();
    const std::string program = LocalProgram("test_child");
    if (report.compare(0, program.size(), program) == 0) {
      report.replace(0, program.size(), "<child>");
    }
    std::string shown;
    for (std::size_t start = 0; start < report.size();) {
      const std::size_t end = report.find('\n', start);
      shown.append(shown.empty() ? "" : " ").append(Shown(report.substr(start, end - start)));
      start = end + 1;
    }
    return std::string("[").append(shown).append("]");
  }

  // Every line of the stream, with what came of it.
  std::vector<std::string> RunStream(std::vector<std::u16string>& lines) {
    const std::u16string program = ToUtf16(LocalProgram("test_child"));
    const std::u16string report = report_path().u16string();
    for (const Corner& corner : kCorners) {
      lines.push_back(Expand(corner.pattern, program, report));
    }
    CommandLineStream stream(kSeed, program, report);
    while (lines.size() < DIFFERENTIAL_LINES) {
      lines.push_back(stream.Next());
    }
    std::vector<std::string> outcomes;
    for (std::size_t at = 0; at < lines.size(); ++at) {
      outcomes.push_back(
          std::string("#").append(std::to_string(at)).append(" ").append(OutcomeOf(lines[at])));
    }
    return outcomes;
  }
};

TEST_F(DifferentialTest, SeededCommandLinesComeOutAsNativeDoes) {
  std::vector<std::u16string> lines;
  const std::vector<std::string> outcomes = RunStream(lines);

  std::ofstream report(DIFFERENTIAL_REPORT, std::ios::binary);
  for (const std::string& outcome : outcomes) {
    report << outcome << '\n';
  }

  // A stream whose lines mostly fail would match trivially.
  const auto started = std::count_if(outcomes.begin(), outcomes.end(), [](const std::string& o) {
    return o.find(" [") != std::string::npos;
  });
  EXPECT_GT(static_cast<std::size_t>(started) * 10, outcomes.size() * 7)
      << "too few lines started the child";

#ifdef DIFFERENTIAL_REFERENCE
#ifdef _WIN32
  constexpr bool kUnderWine = true;
#else
  constexpr bool kUnderWine = false;
#endif
  const std::filesystem::path reference_path = DIFFERENTIAL_REFERENCE;
  if (!std::filesystem::exists(reference_path)) {
    GTEST_SKIP() << "no native report at " << reference_path << ": run the native lane first";
  }
  const std::vector<std::string> reference = ReadLines(reference_path);
  ASSERT_GE(reference.size(), outcomes.size()) << "the native report is shorter than this stream";
  int differences = 0;
  for (std::size_t at = 0; at < outcomes.size() && differences < 20; ++at) {
    // Only a Windows build runs under Wine; a cross build of the stand-in
    // for another machine reads every line as the native build does.
    const char* wine = kUnderWine && at < std::size(kCorners) ? kCorners[at].wine : nullptr;
    const std::string expected =
        wine != nullptr ? std::string("#").append(std::to_string(at)).append(" ").append(wine)
                        : reference[at];
    if (outcomes[at] != expected) {
      ++differences;
      ADD_FAILURE() << "seed " << kSeed << ", line " << at << ": "
                    << Shown(*Utf16ToUtf8(lines[at], LoneSurrogate::kReplace))
                    << "\n  here:     " << outcomes[at] << "\n  expected: " << expected
                    << (wine != nullptr ? " (a known difference of Wine's)" : " (as native)");
    }
  }
#endif
}

}  // namespace
