#include "command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

struct SplitCase {
  const char* name;
  std::u16string line;
  std::vector<std::u16string> words;
};

// A failing row shows its command line, tabs and lone surrogates escaped,
// not the bytes of its record.
void PrintTo(const SplitCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.line);
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesProgramNameAndArguments) {
  // Vector equality also checks the word count, so a dropped or extra empty argument fails.
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentZero, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", u"", {u""}}, SplitCase{"OnlyBlanks", u"   ", {u""}},
        SplitCase{"LeadingBlank", u" prog a", {u"", u"prog", u"a"}},
        SplitCase{"Bare", u"prog", {u"prog"}}, SplitCase{"Tab", u"prog\targ", {u"prog", u"arg"}},
        SplitCase{"Path", uR"(C:\dir\prog.exe a)", {uR"(C:\dir\prog.exe)", u"a"}},
        SplitCase{
            "QuotedPath", uR"("C:\Program Files\x.exe" a)", {uR"(C:\Program Files\x.exe)", u"a"}},
        // No escapes: the backslash stays, and every quote turns quoting on or off.
        SplitCase{"BackslashQuote", uR"("dir\"x y)", {u"dir\\x", u"y"}},
        SplitCase{"QuotedRunsIntoText", uR"("prog"x a)", {u"progx", u"a"}},
        SplitCase{"QuotesToggle", uR"("a b"c" d e" f)", {u"a bc d e", u"f"}},
        SplitCase{"Unclosed", uR"("unclosed name)", {u"unclosed name"}},
        SplitCase{"EmptyQuoted", uR"(""  a)", {u"", u"a"}},
        SplitCase{"QuoteInsideBareName", uR"(pro"g a b")", {u"prog a b"}},
        SplitCase{"SurrogatePairPartedByQuotes", u"\"a\xD801\"\xDC37 b", {u"a\U00010437", u"b"}}),
    CaseName());

struct ProgramCase {
  const char* name;
  std::u16string line;
  std::u16string program;
};

void PrintTo(const ProgramCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.line);
}

class ProgramNameTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramNameTest, IsWhatTheSystemStarts) {
  EXPECT_EQ(ProgramName(GetParam().line), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(
    Head, ProgramNameTest,
    ::testing::Values(ProgramCase{"Empty", u"", u""}, ProgramCase{"LeadingBlank", u"   prog", u""},
                      ProgramCase{"LeadingTab", u"\tprog", u""},
                      ProgramCase{"Bare", u"prog", u"prog"},
                      ProgramCase{"Tab", u"prog\ta b", u"prog"},
                      ProgramCase{"Path", uR"(C:\dir\prog.exe a)", uR"(C:\dir\prog.exe)"},
                      ProgramCase{"QuotedPath", uR"("C:\Program Files\x.exe" a)",
                                  uR"(C:\Program Files\x.exe)"},
                      // The quoted name ends at its quote, whatever follows.
                      ProgramCase{"QuotedRunsIntoText", uR"("prog"x a)", u"prog"},
                      ProgramCase{"BackslashQuote", uR"("dir\"x y)", u"dir\\"},
                      ProgramCase{"Unclosed", uR"("unclosed name)", u"unclosed name"},
                      ProgramCase{"TrailingSpacesDropped", uR"("prog  " a)", u"prog"},
                      ProgramCase{"UnclosedKeepsSpaces", uR"("prog  a)", u"prog  a"},
                      ProgramCase{"QuotedBlank", uR"(" ")", u""},
                      ProgramCase{"LeadingSpaceKept", uR"(" prog")", u" prog"},
                      ProgramCase{"EmptyQuoted", uR"("")", u""},
                      ProgramCase{"QuoteInsideBareName", uR"(pro"g a b")", u"pro\"g"},
                      // What the system starts holds only the first half of a pair the
                      // quote parts; the start refuses such a name.
                      ProgramCase{"SurrogatePairPartedByQuote", u"\"a\xD801\"\xDC37", u"a\xD801"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"QuotedBlanks", uR"(p "a b c" d e)", {u"p", u"a b c", u"d", u"e"}},
        SplitCase{"EscapedQuote", uR"(p "ab\"c" "\\" d)", {u"p", u"ab\"c", u"\\", u"d"}},
        SplitCase{"BackslashesBeforeOtherCharacters",
                  uR"(p a\\\b d"e f"g h)",
                  {u"p", uR"(a\\\b)", u"de fg", u"h"}},
        SplitCase{"OddBackslashesBeforeQuote", uR"(p a\\\"b c d)", {u"p", uR"(a\"b)", u"c", u"d"}},
        SplitCase{
            "EvenBackslashesBeforeQuote", uR"(p a\\\\"b c" d e)", {u"p", uR"(a\\b c)", u"d", u"e"}},
        SplitCase{"EmptyQuoted", uR"(p "")", {u"p", u""}},
        SplitCase{"TwoEmptyQuoted", uR"(p "" "")", {u"p", u"", u""}},
        SplitCase{"TrailingBlanks", u"p a  \t ", {u"p", u"a"}},
        SplitCase{"Unclosed", uR"(p "a b)", {u"p", u"a b"}},
        SplitCase{"EscapedQuoteAtEnd", uR"(p "a\")", {u"p", u"a\""}},
        SplitCase{"TrailingBackslash", uR"(p a\)", {u"p", u"a\\"}},
        // Two quotes inside a quoted part: one literal quote, still quoted.
        SplitCase{"DoubledQuoteInsideQuotes", uR"(p "a""b c")", {u"p", u"a\"b c"}},
        SplitCase{"TripledQuoteInsideQuotes", uR"(p "a"""b c")", {u"p", u"a\"b", u"c"}},
        // ... even at the very end of the line, which then ends the part.
        SplitCase{"DoubledQuoteAtEnd", uR"(p "a"")", {u"p", u"a\""}},
        // Outside a quoted part the pair just opens and closes one.
        SplitCase{"DoubledQuoteOutsideQuotes", uR"(p a""b)", {u"p", u"ab"}},
        SplitCase{"CaretsAreOrdinary", uR"(p ^"a b^")", {u"p", u"^a b^"}},
        SplitCase{"NonAscii", u"p \u00fc \U0001F600", {u"p", u"\u00fc", u"\U0001F600"}},
        // The split works on UTF-16 units: a quote between the halves of a
        // pair leaves them together in one argument ...
        SplitCase{"SurrogatePairPartedByQuote", u"p \"\xD801\"\xDC37", {u"p", u"\U00010437"}},
        // ... and an escaped quote stays between them.
        SplitCase{"SurrogatePairPartedByEscapedQuote",
                  u"p \"\xD801\\\"\xDC37\"",
                  {u"p", u"\xD801\"\xDC37"}}),
    CaseName());

}  // namespace
