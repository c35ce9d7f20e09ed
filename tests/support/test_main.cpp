// The main of every test program. Given --expected_skips=LIST, it checks
// each case that skips against the lane's list (expected_skips.h): a skip
// that the list does not expect becomes a failure of the case, which names
// it with its message. So a case that a quirk of the machine or of the
// harness turns off fails its lane, whether CTest runs it alone or inside
// a row that runs the whole program (--expected_skips_row=ROW names that
// row, else the program's own name does).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected_skips.h"

namespace {

class SkipCheck : public ::testing::EmptyTestEventListener {
 public:
  SkipCheck(std::string list_path, std::vector<ExpectedSkip> skips, std::string row)
      : list_path_(std::move(list_path)), skips_(std::move(skips)), row_(std::move(row)) {}

  // Called while the case is still the current one, and before GoogleTest's
  // own printer ends it: a failure added here makes the case fail rather
  // than skip, in the program's status and in what the printer says.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    if (!result.Skipped()) {
      return;
    }
    std::string message;
    for (int part = 0; part < result.total_part_count(); ++part) {
      if (result.GetTestPartResult(part).skipped()) {
        message = result.GetTestPartResult(part).message();
        break;
      }
    }
    const std::string name = row_ + "." + test.test_suite_name() + "." + test.name();
    if (const ExpectedSkip* skip = Expecting(skips_, name, message)) {
      std::printf("[ EXPECTED ] %s, by line %d of %s\n", name.c_str(), skip->line,
                  list_path_.c_str());
      std::fflush(stdout);
    } else {
      ADD_FAILURE() << name << " skipped, which " << list_path_ << " does not expect: " << message;
    }
  }

 private:
  std::string list_path_;
  std::vector<ExpectedSkip> skips_;
  std::string row_;
};

// The value of --flag=VALUE, taken out of the arguments, or "".
std::string TakeFlag(int& argc, char** argv, std::string_view flag) {
  std::string value;
  int kept = 1;
  for (int at = 1; at < argc; ++at) {
    const std::string_view argument = argv[at];
    if (argument.size() > flag.size() && argument.substr(0, flag.size()) == flag &&
        argument[flag.size()] == '=') {
      value = argument.substr(flag.size() + 1);
    } else {
      argv[kept++] = argv[at];
    }
  }
  argc = kept;
  return value;
}

// The program's name as CTest's tests name it: no directory, no ".exe".
std::string ProgramName(std::string_view path) {
  path.remove_prefix(path.find_last_of("/\\") + 1);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".exe") {
    path.remove_suffix(4);
  }
  return std::string(path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string list_path = TakeFlag(argc, argv, "--expected_skips");
  std::string row = TakeFlag(argc, argv, "--expected_skips_row");
  ::testing::InitGoogleTest(&argc, argv);
  if (list_path.empty()) {
    return RUN_ALL_TESTS();
  }
  std::ifstream list(list_path);
  std::string error = list ? "" : "cannot be opened";
  std::vector<ExpectedSkip> skips = ReadExpectedSkips(list, error);
  if (!error.empty()) {
    std::fprintf(stderr, "the list of expected skips %s: %s\n", list_path.c_str(), error.c_str());
    return 1;
  }
  if (row.empty()) {
    row = ProgramName(argv[0]);
  }
  // GoogleTest owns its listeners. This one comes after the printer, which
  // must hear of the failures that it adds.
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new SkipCheck(list_path, std::move(skips), row));
  return RUN_ALL_TESTS();
}
