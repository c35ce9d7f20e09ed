// RunCommandLine over the platform's process calls: the real ones on Windows,
// the stand-in elsewhere. The same expectations hold for both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "launcher_fixture.h"
#include "open_handles.h"

namespace {

struct UsageCase {
  const char* name;
  std::vector<std::u16string> args;
  std::string printed;
};

// A failing row shows its input. Without a printer GoogleTest would show
// its bytes, the unused ends of its strings among them, which memcheck
// rightly reports as reads of unset memory.
void PrintTo(const UsageCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.args);
}

class UsageTest : public LauncherTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, PrintsUsageAndStartsNothing) {
  const Outcome outcome = Run(GetParam().args);
  EXPECT_EQ(outcome.printed, GetParam().printed);
  EXPECT_EQ(outcome.result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentCount, UsageTest,
    ::testing::Values(
        UsageCase{"NoArgument", {u"launcher"}, "Usage: launcher [cmdline]\n"},
        // Several words are not joined into a command line; they must come quoted as one.
        UsageCase{"TwoArguments", {u"launcher", u"a", u"b"}, "Usage: launcher [cmdline]\n"},
        UsageCase{"ManyArguments",
                  {u"C:\\tools\\run me.exe", u"x", u"y", u"z"},
                  "Usage: C:\\tools\\run me.exe [cmdline]\n"},
        UsageCase{"EmptyName", {u""}, "Usage:  [cmdline]\n"}),
    CaseName());

TEST_F(LauncherTest, NoArgumentVectorAtAllPrintsUsageWithEmptyName) {
  WCHAR* argv[] = {nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunCommandLine(0, argv), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Usage:  [cmdline]\n");
}

struct FailureCase {
  const char* name;
  std::u16string command_line;
  std::string printed;
};

void PrintTo(const FailureCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.command_line);
}

class StartFailureTest : public LauncherTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, PrintsTheSystemErrorCode) {
  const Outcome outcome = Run({u"launcher", GetParam().command_line});
  EXPECT_EQ(outcome.printed, GetParam().printed);
  EXPECT_EQ(outcome.result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartFailureTest,
    ::testing::Values(FailureCase{"MissingBareName", u"no-such-program-4711 --flag",
                                  "CreateProcess failed (2).\n"},
                      FailureCase{"MissingPath", u"./no-such-program-4711.exe",
                                  "CreateProcess failed (2).\n"},
                      FailureCase{"EmptyCommandLine", u"", "CreateProcess failed (2).\n"},
                      // No file anywhere has a name that long, so it is
                      // missing, as Windows finds, rather than too long.
                      FailureCase{"BareNameLongerThanAnyFile", std::u16string(256, u'x'),
                                  "CreateProcess failed (2).\n"}),
    CaseName());

// Lines that name something that cannot be started. Windows and the
// stand-in agree on most codes; docs/fidelity.md lists where they differ.
TEST_F(LauncherTest, FailsToStartWhatIsNoProgram) {
  const std::filesystem::path folder = dir() / "folder";
  std::filesystem::create_directory(folder);
  const std::filesystem::path file = dir() / "a-file.exe";
  std::ofstream(file) << "";
  const std::filesystem::path text = dir() / "not-a-program.exe";
  std::ofstream(text) << "just text\n";
  std::filesystem::permissions(text, std::filesystem::perms::owner_all);

  const struct {
    const char* name;
    std::u16string command_line;
    int code;
  } cases[] = {
#ifdef _WIN32
      // Wine's answers: its program search reports everything it cannot run
      // as missing, where Windows and the stand-in give 5 and 3.
      {"directory", folder.u16string(), 2},
      {"path through a file", (file / "below.exe").u16string(), 2},
#else
      {"directory", folder.u16string(), 5},
      {"path through a file", (file / "below.exe").u16string(), 3},
#endif
      {"file that is not a program", text.u16string(), 193},
      {"only blanks", u"  \t ", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({u"launcher", c.command_line}).printed,
              "CreateProcess failed (" + std::to_string(c.code) + ").\n")
        << c.name;
  }
}

// Surrogates in the line the test child is started with, %P standing for
// the child and %R for its report: whether a lone one is left in the
// program's name or an argument once the line is split, and what the
// child's UTF-8 report shows where it runs.
struct SurrogateCase {
  const char* name;
  std::u16string pattern;
  bool lone;
  std::string report;
};

void PrintTo(const SurrogateCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.pattern);
}

class SurrogateTest : public LauncherTest, public ::testing::WithParamInterface<SurrogateCase> {};

TEST_P(SurrogateTest, RunsOnlyWhatNoLoneSurrogateAlters) {
  std::u16string line;
  const std::u16string_view pattern = GetParam().pattern;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == u'%') {
      line +=
          pattern[++at] == u'P' ? ToUtf16(LocalProgram("test_child")) : report_path().u16string();
    } else {
      line += pattern[at];
    }
  }
  const Outcome outcome = Run({u"launcher", line});
#ifdef _WIN32
  // Windows passes the line on as it is; the child's UTF-8 shows U+FFFD for
  // a lone surrogate.
  const bool refused = false;
#else
  // A POSIX argument cannot carry one, and nothing may run under an altered name.
  const bool refused = GetParam().lone;
#endif
  EXPECT_EQ(outcome.printed, refused ? "CreateProcess failed (1113).\n" : "");
  EXPECT_EQ(Report(), refused ? "" : GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SurrogateTest,
    ::testing::Values(
        // The split puts the halves that a quote parts together again ...
        SurrogateCase{"PairPartedByQuote", u"\"%P\" \"%R\" args \"\xD801\"\xDC37", false,
                      "\U00010437\n"},
        // ... but not those that an escaped quote parts.
        SurrogateCase{"PairPartedByEscapedQuote", u"\"%P\" \"%R\" args \"\xD801\\\"\xDC37\"", true,
                      "\uFFFD\"\uFFFD\n"},
        SurrogateCase{"LoneInAnArgument", u"\"%P\" \"%R\" args a\xD800z", true, "a\uFFFDz\n"},
        // The system would start the child, whose argv[0] holds it.
        SurrogateCase{"LoneInArgumentZero", u"\"%P\"\xD800 \"%R\" args a", true, "a\n"}),
    CaseName());

TEST_F(LauncherTest, WaitsForTheChildToEnd) {
  const Outcome outcome = RunChild(u"sleep 300");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(Report(), "done\n");
}

TEST_F(LauncherTest, IgnoresTheChildsFailureStatus) {
  const Outcome outcome = RunChild(u"exit 3");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(Report(), "ran\n");
}

TEST_F(LauncherTest, ChildClosingItsStandardStreamsLeavesTheCallerWorking) {
  EXPECT_EQ(RunChild(u"close-stdio").result, 0);
  EXPECT_EQ(Report(), "done\n");
  EXPECT_EQ(RunChild(u"exit 0").result, 0);
  EXPECT_EQ(Report(), "ran\n");
}

TEST_F(LauncherTest, ClosesBothHandles) {
  RunChild(u"exit 0");  // let the first launch settle anything allocated once
  const std::optional<long> before = OpenHandleCount();
  if (!before) {
    GTEST_SKIP() << "known platform difference: this system keeps no handle count";
  }
  for (int round = 0; round < 5; ++round) {
    RunChild(u"exit 0");
  }
  EXPECT_EQ(OpenHandleCount(), before);
}

TEST_F(LauncherTest, GivesTheChildTheCallersCurrentDirectory) {
  RunChild(u"cwd");
  EXPECT_EQ(std::filesystem::path(Report()), std::filesystem::current_path());
}

// The system starts the program the quoted name gives; the child's C
// start-up reads on to the first blank for its argv[0].
TEST_F(LauncherTest, QuotedProgramNameRunningIntoTextStartsTheQuotedProgram) {
  const std::u16string program = ToUtf16(LocalProgram("test_child"));
  const Outcome outcome =
      Run({u"launcher", u"\"" + program + u"\"x \"" + report_path().u16string() + u"\" argv a"});
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(Report(), LocalProgram("test_child") + "x\na\n");
}

// The command line after the child's mode word, and the arguments the child
// must see, one per line.
struct SplitCase {
  const char* name;
  std::u16string arguments;
  std::string expected;
};

void PrintTo(const SplitCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.arguments);
}

class SplitTest : public LauncherTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, ChildSeesTheArgumentsTheRulesGive) {
  const Outcome outcome = RunChild(u"args " + GetParam().arguments);
  ASSERT_EQ(outcome.printed, "");
  EXPECT_EQ(Report(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SplitTest,
    ::testing::Values(SplitCase{"QuotedBlanks", uR"("a b c" d e)", "a b c\nd\ne\n"},
                      SplitCase{"EscapedQuote", uR"("ab\"c" "\\" d)", "ab\"c\n\\\nd\n"},
                      SplitCase{"BackslashesBeforeOtherCharacters", uR"(a\\\b d"e f"g h)",
                                "a\\\\\\b\nde fg\nh\n"},
                      SplitCase{"OddBackslashesBeforeQuote", uR"(a\\\"b c d)", "a\\\"b\nc\nd\n"},
                      SplitCase{"EvenBackslashesBeforeQuote", uR"(a\\\\"b c" d e)",
                                "a\\\\b c\nd\ne\n"},
                      SplitCase{"DoubledQuoteInsideQuotes", uR"("a""b c" d)", "a\"b c\nd\n"},
                      SplitCase{"EmptyQuotedArgument", uR"(a "" b)", "a\n\nb\n"},
                      SplitCase{"TabsSeparate", u"a\t\tb \t c", "a\nb\nc\n"},
                      SplitCase{"UnclosedQuoteEndsTheLine", uR"(a "b c)", "a\nb c\n"},
                      SplitCase{"TrailingBackslashes", uR"(a\\ b\)", "a\\\\\nb\\\n"},
                      SplitCase{"ShellCharactersAreOrdinary", uR"($HOME;x|y>z * ^a `b` 'c d')",
                                "$HOME;x|y>z\n*\n^a\n`b`\n'c\nd'\n"},
                      SplitCase{"NonAscii", u"\u00fc \u65e5\u672c \U0001F600",
                                "\u00fc\n\u65e5\u672c\n\U0001F600\n"}),
    CaseName());

}  // namespace
