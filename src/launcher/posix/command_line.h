#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows reads a command line twice, by two different rules, and so does
// the stand-in. The system takes the program to start from the head of the
// line; the child's C start-up then splits the whole line into its argument
// vector. They part ways where a quoted name runs straight into more text:
// "prog"x starts prog, and prog's argv[0] is progx.
//
// Both read the UTF-16 line as it is, unit by unit, as the wide C start-up
// does: quoting may part the two halves of a surrogate pair, and the split
// puts them together again in one argument.

// The program the system starts: a quoted name runs to the next quote (or
// the end of the line) and loses its trailing spaces, as Windows paths do;
// any other name runs to the first blank. Empty when the line names none,
// as one that starts with a blank does.
std::u16string ProgramName(std::u16string_view line);

// The argument vector the Microsoft C start-up gives the child: argv[0]
// first (empty when the line names none), then the arguments.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);
