// The usage line on a console: the wide program name in the console's output
// code page, with question marks for what that page lacks. Standard output
// must be a console: the Windows lanes run this program on a terminal under
// Wine (tests/support/on_terminal.cpp), whose console it then has; on
// Windows, run it in a console window.
//
// What the console holds tells the bytes written. Windows decodes them with
// the console's output code page, back to the name where the page has its
// characters. Wine's console decodes narrow output as Latin-1, whatever its
// code page (docs/fidelity.md): each byte shows as the character of the
// same number, so there the bytes themselves can be read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "case_name.h"
#include "launcher.h"
#include "wide_args.h"
#include "wine.h"

namespace {

struct ConsoleCase {
  const char* name;
  UINT code_page;
  std::u16string windows_shows;
  std::u16string wine_shows;
};

// A row is listed by its name: its bytes would make a line wider than the
// terminal, which the console wraps.
void PrintTo(const ConsoleCase& row, std::ostream* out) { *out << row.name; }

class UsageLineConsoleTest : public ::testing::TestWithParam<ConsoleCase> {};

// The row above the cursor, blanks at its end aside.
std::u16string RowAboveCursor(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console, &info);
  std::u16string row(static_cast<std::size_t>(info.dwSize.X), u' ');
  DWORD read = 0;
  const COORD start{0, static_cast<SHORT>(info.dwCursorPosition.Y - 1)};
  ReadConsoleOutputCharacterW(console, reinterpret_cast<WCHAR*>(row.data()),
                              static_cast<DWORD>(row.size()), start, &read);
  row.resize(read);
  row.erase(row.find_last_not_of(u' ') + 1);
  return row;
}

TEST_P(UsageLineConsoleTest, NamesTheProgramInTheConsoleOutputCodePage) {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(console, &mode), FALSE)
      << "standard output is no console: run this on a terminal under Wine, or in a console window";
  const UINT before = GetConsoleOutputCP();
  ASSERT_NE(SetConsoleOutputCP(GetParam().code_page), FALSE);

  WideArgs argv({u"l\u00e4ufer-\u65e5"});
  std::fflush(stdout);
  RunCommandLine(argv.count(), argv.data());
  std::fflush(stdout);
  const std::u16string shown = RowAboveCursor(console);
  SetConsoleOutputCP(before);

  EXPECT_EQ(shown, UnderWine() ? GetParam().wine_shows : GetParam().windows_shows);
}

// 437, the console's page on a Windows set up for the United States, has ä
// (as 84) and no 日; UTF-8 and UTF-7 have both, and need no question mark,
// which UTF-7 would refuse.
INSTANTIATE_TEST_SUITE_P(
    CodePage, UsageLineConsoleTest,
    ::testing::Values(ConsoleCase{"Oem437", 437, u"Usage: l\u00e4ufer-? [cmdline]",
                                  u"Usage: l\u0084ufer-? [cmdline]"},
                      ConsoleCase{"Utf8", CP_UTF8, u"Usage: l\u00e4ufer-\u65e5 [cmdline]",
                                  u"Usage: l\u00c3\u00a4ufer-\u00e6\u0097\u00a5 [cmdline]"},
                      ConsoleCase{"Utf7", CP_UTF7, u"Usage: l\u00e4ufer-\u65e5 [cmdline]",
                                  u"Usage: l+AOQ-ufer-+ZeU- [cmdline]"}),
    CaseName());

}  // namespace
