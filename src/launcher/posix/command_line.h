#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a command line into the program name (always the first element,
// empty when the line names none) and its arguments, by the rules of the
// Microsoft C start-up, so that a command line means the same thing on
// every platform.
std::vector<std::string> SplitCommandLine(std::string_view line);
