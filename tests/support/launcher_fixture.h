#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"
#include "local_program.h"
#include "scratch_directory.h"
#include "wide_args.h"
#include "wine.h"

// Runs RunCommandLine as a caller would and gives back what it printed, with
// a private report file for the test child to answer in.
class LauncherTest : public ::testing::Test {
 protected:
  struct Outcome {
    int result;
    std::string printed;
  };

  // A start that Wine refused for a fault of its own is tried again, a few
  // times at most, and each retry is shown in the test's output.
  static Outcome Run(const std::vector<std::u16string>& args) {
    WideArgs argv(args);
    for (int retry = 1;; ++retry) {
      ::testing::internal::CaptureStdout();
      const int result = RunCommandLine(argv.count(), argv.data());
      Outcome outcome{result, ::testing::internal::GetCapturedStdout()};
      if (retry > kWineRetries || !IsWineTransientFailure(outcome.printed)) {
        return outcome;
      }
      std::cout << "wine-retry " << retry << " of " << kWineRetries
                << ": Wine refused a start with 1359\n";
    }
  }

  // Runs the test child with MODE and its arguments, quoted as given.
  Outcome RunChild(std::u16string_view mode_and_args) {
    std::u16string line = u"\"";
    line.append(ToUtf16(LocalProgram("test_child")))
        .append(u"\" \"")
        .append(report_path().u16string())
        .append(u"\" ")
        .append(mode_and_args);
    return Run({u"launcher", line});
  }

  std::filesystem::path report_path() const { return dir_.path() / "report.txt"; }

  std::string Report() const {
    std::ifstream file(report_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

  static std::u16string ToUtf16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

 private:
  ScratchDirectory dir_{"launcher-test"};
};
