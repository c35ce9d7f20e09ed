// The program at a terminal, as a person runs it: started on a terminal of
// its own, it greets before anything is typed and waits for a line with a
// number. Natively it runs ./salam; given SALAM_WINE, shell words that run a
// Windows program under Wine, it runs salam.exe under them, whose console it
// then has (the Windows lanes run this native program so).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "terminal.h"

namespace {

const char* const kWine = std::getenv("SALAM_WINE");

std::vector<std::string> Command(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"./salam"};
  if (kWine != nullptr) {
    command = {"/bin/sh", "-c", std::string("exec ") + kWine + " \"$@\"", "sh", "salam.exe"};
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string Describe(int status) {
  return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                             : "status " + std::to_string(WEXITSTATUS(status));
}

class GreetingTerminalTest : public ::testing::Test {
 protected:
  // Starts the program and waits until it has greeted and waits for input.
  void Start(const std::vector<std::string>& arguments = {}) {
    terminal_.emplace(Command(arguments));
    ASSERT_TRUE(terminal_->WaitUntilShown("Salam dunya"))
        << "no greeting before any input; the terminal shows:\n"
        << terminal_->Screen();
    // Wine's console takes the terminal's input raw only once the program
    // first reads: until then the terminal's driver takes what is typed,
    // Enter as a line feed, which that console then reads as no Enter.
    if (kWine != nullptr) {
      ASSERT_TRUE(terminal_->WaitUntilRaw()) << "Wine's console never read the terminal";
    }
  }

  std::optional<int> End() {
    const std::optional<int> status = terminal_->WaitForEnd();
    if (!status) {
      ADD_FAILURE() << "still running; the terminal shows:\n" << terminal_->Screen();
    }
    return status;
  }

  // That the program read as far as the line `last` that ended what was typed.
  void ExpectReadAsFarAs(std::string_view last) {
    if (kWine != nullptr) {
      // Wine's console reads the terminal at once itself, but echoes a line
      // only as a program reads it.
      EXPECT_TRUE(terminal_->WaitUntilShown(last))
          << "it ended before it read \"" << last << "\"; the terminal shows:\n"
          << terminal_->Screen();
    } else {
      EXPECT_EQ(terminal_->UnreadInput(), "") << "it ended before it read these lines";
    }
  }

  Terminal& terminal() { return *terminal_; }

 private:
  std::optional<Terminal> terminal_;
};

struct TypedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string typed;  // Enter is "\r", as a terminal sends it
};

// A failing row shows what was typed.
void PrintTo(const TypedCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.typed);
}

class TypedInputTest : public GreetingTerminalTest,
                       public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedInputTest, EndsWithStatusZeroOnceItHasReadTheLine) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().arguments));
  terminal().Type(GetParam().typed);
  const std::optional<int> status = End();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Describe(*status);
  std::string_view lines = GetParam().typed;
  lines.remove_suffix(Terminal::kEnter.size());
  ExpectReadAsFarAs(lines.substr(lines.rfind(Terminal::kEnter) + 1));
}

// Blank lines keep it waiting: it must read past them to the number. Text
// that is no number ends it at once, as a number does.
INSTANTIATE_TEST_SUITE_P(
    Input, TypedInputTest,
    ::testing::Values(TypedCase{"Number", {}, "42\r"}, TypedCase{"NegativeNumber", {}, "-7\r"},
                      TypedCase{"BlankLinesFirst", {}, "\r   \r\t\t\r \t \r7\r"},
                      TypedCase{"Letters", {}, "abc\r"},
                      TypedCase{"DigitsThenLetters", {}, "12abc\r"},
                      TypedCase{"BeyondInt32", {}, "2147483648\r"},
                      TypedCase{"BelowInt32", {}, "-2147483649\r"},
                      TypedCase{"ArgumentsIgnored", {"--help", "/?", "extra", "words"}, "42\r"}),
    CaseName());

TEST_F(GreetingTerminalTest, EndOfInputOnAnEmptyLineEndsItWithStatusZero) {
  // A Windows console's end of input is Ctrl+Z and Enter; Wine's console
  // drops the Ctrl+Z, and the program reads an empty line and waits on.
  if (kWine != nullptr) {
    GTEST_SKIP() << "known platform difference: Wine's console reads Ctrl+Z and Enter as an empty "
                    "line, not as the end of input";
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  terminal().Type(Terminal::kCtrlD);
  const std::optional<int> status = End();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Describe(*status);
}

TEST_F(GreetingTerminalTest, CtrlCEndsIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  terminal().Type(Terminal::kCtrlC);
  const std::optional<int> status = End();
  ASSERT_TRUE(status);
  // Under Wine its console turns Ctrl+C into the console's interrupt, which
  // ends the program with a status of Wine's: 0 with Wine 8, where Windows
  // ends a program that handles no interrupt with STATUS_CONTROL_C_EXIT.
  if (kWine == nullptr) {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << Describe(*status);
  }
}

}  // namespace
