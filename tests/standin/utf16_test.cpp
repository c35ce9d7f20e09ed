#include "utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "case_name.h"

namespace {

struct Utf16Case {
  const char* name;
  std::u16string text;
  // No value means that the strict conversion must refuse the text; an empty string is a success,
  // as for the empty row.
  std::optional<std::string> strict;
  std::string replaced;
};

// A failing row shows its text, not its bytes, some of which are unset.
void PrintTo(const Utf16Case& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.text);
}

class Utf16Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Test, ConvertsOrRefuses) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().text, LoneSurrogate::kReject), GetParam().strict);
  EXPECT_EQ(Utf16ToUtf8(GetParam().text, LoneSurrogate::kReplace), GetParam().replaced);
}

// U+FFFD in UTF-8, expected once for each lone surrogate, so the reversed pair yields two.
const std::string kReplacement = "\xEF\xBF\xBD";

// In the last row the first 0xD800 is lone, yet the second still pairs with 0xDC00 and gives
// U+10000.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16Test,
    ::testing::Values(
        Utf16Case{"Empty", u"", "", ""}, Utf16Case{"Ascii", u"abc", "abc", "abc"},
        Utf16Case{"TwoByteEdges", u"\u0080\u07FF", "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
        Utf16Case{"ThreeByteEdges", u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF",
                  "\xE0\xA0\x80\xEF\xBF\xBF"},
        Utf16Case{"SurrogatePairEdges", u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                  "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        Utf16Case{"LoneHigh", std::u16string{u'a', 0xD800, u'b'}, std::nullopt,
                  "a" + kReplacement + "b"},
        Utf16Case{"LoneLow", std::u16string{0xDC00}, std::nullopt, kReplacement},
        Utf16Case{"HighAtEnd", std::u16string{u'a', 0xDBFF}, std::nullopt, "a" + kReplacement},
        Utf16Case{"ReversedPair", std::u16string{0xDC00, 0xD800}, std::nullopt,
                  kReplacement + kReplacement},
        Utf16Case{"TwoHighsThenLow", std::u16string{0xD800, 0xD800, 0xDC00}, std::nullopt,
                  kReplacement + "\xF0\x90\x80\x80"}),
    CaseName());

}  // namespace
