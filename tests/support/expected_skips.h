#pragma once

// The skips that a lane expects of its tests (tests/skips/<lane>.txt), and
// the check of every skip against them.
//
// A list has one skip a line: a case's name, as CTest names the test
// (program.Suite.Case, program.Instance/Suite.Case/Row for a table's row,
// or row.Suite.Case for a case of a row that runs a whole program), then
// after blanks the start of its skip message. Either may hold `*`, which
// stands for any run of characters. A line that starts with `#` says why
// the lines below it are expected; blank lines are left out.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Whether text is pattern whole, each `*` in it standing for any run of
// characters, none included.
bool MatchesPattern(std::string_view pattern, std::string_view text);

struct ExpectedSkip {
  int line;
  std::string name;
  std::string message_start;
};

// The list's skips; error, when set, names the first line that is not a
// name followed by a message.
std::vector<ExpectedSkip> ReadExpectedSkips(std::istream& list, std::string& error);

// The first of skips that expects the case to skip with this message, or
// nullptr.
const ExpectedSkip* Expecting(const std::vector<ExpectedSkip>& skips, std::string_view name,
                              std::string_view message);
