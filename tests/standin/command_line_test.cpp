#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesProgramNameAndArguments) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramName, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"", {""}}, SplitCase{"   ", {""}}, SplitCase{" prog a", {"", "prog", "a"}},
        SplitCase{"prog", {"prog"}}, SplitCase{"prog\targ", {"prog", "arg"}},
        SplitCase{R"(C:\dir\prog.exe a)", {R"(C:\dir\prog.exe)", "a"}},
        SplitCase{R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
        // No escapes in a quoted name: the backslash stays and the quote closes it.
        SplitCase{R"("dir\"x y)", {"dir\\", "x", "y"}},
        SplitCase{R"("unclosed name)", {"unclosed name"}}, SplitCase{R"(""  a)", {"", "a"}},
        SplitCase{R"(pro"g a b")", {"pro\"g", "a", "b"}}));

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
                      // Outside a quoted part the pair just opens and closes one.
                      SplitCase{R"(p a""b)", {"p", "ab"}},
                      SplitCase{R"(p ^"a b^")", {"p", "^a b^"}},
                      SplitCase{"p \xC3\xBC \xF0\x9F\x98\x80",
                                {"p", "\xC3\xBC", "\xF0\x9F\x98\x80"}}));

}  // namespace
