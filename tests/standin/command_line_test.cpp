/*
 * Pins down how a command line is broken into words and which part of it names the program, using
 * two value-parameterized suites. Each case pairs a raw line with its expected result, and one
 * test body per suite compares the two. Splitting is covered by two case tables, one for word zero
 * and one for the words after it, because quotes and backslashes follow different rules there.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected list is never empty: even an empty line yields one empty word, the program name.
struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesProgramNameAndArguments) {
  // Vector equality also checks the word count, so a dropped or extra empty argument fails.
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().words);
}

// Leading whitespace ends an empty word zero at once, so " prog a" makes prog the second word.
INSTANTIATE_TEST_SUITE_P(
    ArgumentZero, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"", {""}}, SplitCase{"   ", {""}}, SplitCase{" prog a", {"", "prog", "a"}},
        SplitCase{"prog", {"prog"}}, SplitCase{"prog\targ", {"prog", "arg"}},
        SplitCase{R"(C:\dir\prog.exe a)", {R"(C:\dir\prog.exe)", "a"}},
        SplitCase{R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
        // No escapes: the backslash stays, and every quote turns quoting on or off.
        SplitCase{R"("dir\"x y)", {"dir\\x", "y"}}, SplitCase{R"("prog"x a)", {"progx", "a"}},
        SplitCase{R"("a b"c" d e" f)", {"a bc d e", "f"}},
        SplitCase{R"("unclosed name)", {"unclosed name"}}, SplitCase{R"(""  a)", {"", "a"}},
        SplitCase{R"(pro"g a b")", {"prog a b"}}));

// Kept apart from word zero of the split because the same line can differ: "prog"x gives prog here
// but progx there.
struct ProgramCase {
  const char* line;
  const char* program;
};

class ProgramNameTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramNameTest, IsWhatTheSystemStarts) {
  EXPECT_EQ(ProgramName(GetParam().line), GetParam().program);
}

// An unquoted name runs to the first space or tab and keeps any quote inside it. A quoted name
// loses trailing spaces if its quote is closed, but keeps leading ones; unclosed, it runs to the
// end of the line.
INSTANTIATE_TEST_SUITE_P(
    Head, ProgramNameTest,
    ::testing::Values(ProgramCase{"", ""}, ProgramCase{"   prog", ""}, ProgramCase{"\tprog", ""},
                      ProgramCase{"prog", "prog"}, ProgramCase{"prog\ta b", "prog"},
                      ProgramCase{R"(C:\dir\prog.exe a)", R"(C:\dir\prog.exe)"},
                      ProgramCase{R"("C:\Program Files\x.exe" a)", R"(C:\Program Files\x.exe)"},
                      // The quoted name ends at its quote, whatever follows.
                      ProgramCase{R"("prog"x a)", "prog"}, ProgramCase{R"("dir\"x y)", "dir\\"},
                      ProgramCase{R"("unclosed name)", "unclosed name"},
                      ProgramCase{R"("prog  " a)", "prog"}, ProgramCase{R"("prog  a)", "prog  a"},
                      ProgramCase{R"(" ")", ""}, ProgramCase{R"(" prog")", " prog"},
                      ProgramCase{R"("")", ""}, ProgramCase{R"(pro"g a b")", "pro\"g"}));

// Backslashes are literal unless a quote follows the run. Then each pair gives one backslash, and
// an odd one left over makes the quote literal: three before a quote give \", while four give two
// backslashes and the quote opens a quoted part. Trailing whitespace adds no word, but "" adds an
// empty one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitCommandLineTest,
    ::testing::Values(SplitCase{R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
                      SplitCase{R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
                      SplitCase{R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
                      SplitCase{R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
                      SplitCase{R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
                      SplitCase{R"(p "")", {"p", ""}}, SplitCase{R"(p "" "")", {"p", "", ""}},
                      SplitCase{"p a  \t ", {"p", "a"}}, SplitCase{R"(p "a b)", {"p", "a b"}},
                      SplitCase{R"(p "a\")", {"p", "a\""}}, SplitCase{R"(p a\)", {"p", "a\\"}},
                      // Two quotes inside a quoted part: one literal quote, still quoted.
                      SplitCase{R"(p "a""b c")", {"p", "a\"b c"}},
                      SplitCase{R"(p "a"""b c")", {"p", "a\"b", "c"}},
                      // ... even at the very end of the line, which then ends the part.
                      SplitCase{R"(p "a"")", {"p", "a\""}},
                      // Outside a quoted part the pair just opens and closes one.
                      SplitCase{R"(p a""b)", {"p", "ab"}},
                      SplitCase{R"(p ^"a b^")", {"p", "^a b^"}},
                      SplitCase{"p \xC3\xBC \xF0\x9F\x98\x80",
                                {"p", "\xC3\xBC", "\xF0\x9F\x98\x80"}}));

}  // namespace
