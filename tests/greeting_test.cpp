// The program as a black box: its input from a file, its output to a file,
// through the platform's own command processor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "case_name.h"
#include "local_program.h"
#include "scratch_directory.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

// Standard output stays in text mode, so line ends are the platform's.
#ifdef _WIN32
const std::string kGreeting = "Salam dunya\r\n";
#else
const std::string kGreeting = "Salam dunya\n";
#endif

struct InputCase {
  const char* name;
  // A std::string rather than a C string, since the BinaryBytes row begins with a zero byte, at
  // which a C string would end.
  std::string input;
  const char* arguments;
};

class GreetingTest : public ::testing::TestWithParam<InputCase> {
 protected:
  // Runs the program and gives back its exit status.
  int Run(const std::string& input, const std::string& arguments) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command opens it.
    std::ofstream(dir_.path() / "in", std::ios::binary) << input;
    const std::string command = LocalProgram("salam") + " " + arguments + " < \"" +
                                (dir_.path() / "in").string() + "\" > \"" +
                                (dir_.path() / "out").string() + "\"";
    // The arguments stand unquoted in the command, so the shell splits them into separate words.
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;
#else
    // POSIX system() gives a wait status, not an exit code. Death by signal 11 becomes 139, the
    // number a shell would report for it, so it cannot pass for status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  }

  // Meaningful only after Run has written the file. Binary mode keeps the line ends as the program
  // wrote them, which kGreeting spells out for each platform.
  std::string Output() const {
    std::ifstream file(dir_.path() / "out", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  ScratchDirectory dir_{"greeting-test"};
};

TEST_P(GreetingTest, WritesOnlyTheGreetingAndEndsWithStatusZero) {
  EXPECT_EQ(Run(GetParam().input, GetParam().arguments), 0);
  EXPECT_EQ(Output(), kGreeting);
}

// 2147483648 is one past the largest 32-bit value, so that read fails, as it does for letters or
// empty input; the status must be 0 all the same.
INSTANTIATE_TEST_SUITE_P(
    Input, GreetingTest,
    ::testing::Values(
        InputCase{"Number", "42\n", ""}, InputCase{"NegativeNumber", "-7\n", ""},
        InputCase{"BlankLinesFirst", "\n   \n\t \t\n42\n", ""}, InputCase{"Letters", "abc\n", ""},
        InputCase{"DigitsThenLetters", "12abc\n", ""}, InputCase{"BeyondInt32", "2147483648\n", ""},
        InputCase{"BelowInt32", "-2147483649\n", ""},
        InputCase{"Int32Limits", "2147483647 -2147483648\n", ""}, InputCase{"NoLineEnd", "5", ""},
        InputCase{"Empty", "", ""}, InputCase{"OnlyBlanks", " \t\n\n", ""},
        InputCase{"ThousandsOfDigits", std::string(5000, '9') + "\n", ""},
        InputCase{"BinaryBytes", std::string("\0\x01\xff\x80 7\n", 8), ""},
        InputCase{"ArgumentsIgnored", "42\n", "--help /? extra words"}),
    CaseName());

}  // namespace
