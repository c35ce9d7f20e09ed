// The lanes' lists of expected skips: a list that expects more than it says
// would let a case that a quirk turned off pass unseen.
#include "expected_skips.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "case_name.h"

namespace {

// One row of the pattern table. matches is the answer for the text as a whole, so a.B against
// a.B/c expects false although the pattern fits the start.
struct PatternCase {
  const char* name;
  const char* pattern;
  const char* text;
  bool matches;
};

// GoogleTest finds this overload through the row's type, so it must stay in the same namespace as
// PatternCase; without it a failing row would be shown as raw bytes.
void PrintTo(const PatternCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.pattern) << " against "
       << ::testing::PrintToString(row.text);
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesTheWholeTextWithStarsForAnyRun) {
  const PatternCase& row = GetParam();
  EXPECT_EQ(MatchesPattern(row.pattern, row.text), row.matches)
      << "pattern \"" << row.pattern << "\", text \"" << row.text << "\"";
}

// In the row a*bc against abxbc, a star that takes nothing meets b and then x where c is due, so
// it has to grow to take bx before bc fits the end.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTest,
    ::testing::Values(PatternCase{"Same", "a.B/c", "a.B/c", true},
                      PatternCase{"TextLonger", "a.B", "a.B/c", false},
                      PatternCase{"TextShorter", "a.B/c", "a.B", false},
                      PatternCase{"StarTakesNothing", "a*b", "ab", true},
                      PatternCase{"StarTakesARun", "a*c", "a.b/c", true},
                      // The first b is not where the star must end.
                      PatternCase{"StarGoesOnPastAFalseEnd", "a*bc", "abxbc", true},
                      PatternCase{"StarCannotSaveAWrongEnd", "a*b", "abxc", false},
                      PatternCase{"TwoStars", "*.qemu.*", "caller_state_test.qemu.S.C", true},
                      PatternCase{"TwoStarsOtherRow", "*.qemu.*", "caller_state_test.S.C", false},
                      PatternCase{"StarAloneTakesEmpty", "*", "", true},
                      PatternCase{"EmptyTakesNothingMore", "", "a", false}),
    CaseName());

// A list as a lane has one: comments, a blank line, a line ending in a
// carriage return and one in blanks.
constexpr const char* kList =
    "# Emulators copy memory.\n"
    "\n"
    "caller_state_test.Sandbox/*   vfork copies memory here\r\n"
    "caller_state_test.qemu.*  seccomp: *argument  \n"
    "  launcher_test.LauncherTest.* known platform difference\n";

// One skip as a lane would meet it: the full name of the case and the message it skipped with,
// both of which have to fit the same line of kList.
struct SkipCase {
  const char* name;
  const char* test;
  const char* message;
  // The line of the list that expects the skip, or 0.
  int line;
};

// PrintToString quotes and escapes the message, so blanks at its ends and control characters show
// in a failure.
void PrintTo(const SkipCase& row, std::ostream* out) {
  *out << row.test << " skipped: " << ::testing::PrintToString(row.message);
}

class ExpectedSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ExpectedSkipTest, IsExpectedByTheLineThatNamesItsCaseAndMessageStart) {
  const SkipCase& row = GetParam();
  std::istringstream list(kList);
  std::string error;
  const std::vector<ExpectedSkip> skips = ReadExpectedSkips(list, error);
  // Stops here on a list that did not parse: with no entries to find, the rows that expect 0 would
  // otherwise pass for the wrong reason.
  ASSERT_EQ(error, "");
  const ExpectedSkip* skip = Expecting(skips, row.test, row.message);
  EXPECT_EQ(skip == nullptr ? 0 : skip->line, row.line);
}

INSTANTIATE_TEST_SUITE_P(
    Skips, ExpectedSkipTest,
    ::testing::Values(
        SkipCase{"MessageStart", "caller_state_test.Sandbox/T.C/Move",
                 "vfork copies memory here: an emulator", 3},
        SkipCase{"WholeMessage", "caller_state_test.Sandbox/T.C/Move", "vfork copies memory here",
                 3},
        SkipCase{"MessageCut", "caller_state_test.Sandbox/T.C/Move", "vfork copies", 0},
        SkipCase{"MessageNotAtItsStart", "caller_state_test.Sandbox/T.C/Move",
                 "here vfork copies memory here", 0},
        SkipCase{"OtherReason", "caller_state_test.Sandbox/T.C/Move", "descriptor 3 is taken here",
                 0},
        SkipCase{"OtherCase", "caller_state_test.Other.C", "vfork copies memory here", 0},
        SkipCase{"StarInTheMessage", "caller_state_test.qemu.S.C", "seccomp: Invalid argument", 4},
        SkipCase{"OnlyInItsRow", "caller_state_test.memcheck.S.C", "seccomp: Invalid argument", 0},
        SkipCase{"NotInTheRowsOwnCases", "caller_state_test.S.C", "seccomp: Invalid argument", 0},
        SkipCase{"LeadingBlanks", "launcher_test.LauncherTest.Handles",
                 "known platform difference: no count", 5}),
    CaseName());

TEST(ExpectedSkipListTest, ALineWithoutAMessageIsAnError) {
  std::istringstream list("# a comment\nlauncher_test.LauncherTest.Handles\n");
  std::string error;
  EXPECT_TRUE(ReadExpectedSkips(list, error).empty());
  EXPECT_EQ(error, "line 2 names a case but not the start of its message");
}

}  // namespace
