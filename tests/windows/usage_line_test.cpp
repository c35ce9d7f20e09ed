// The usage line on Windows: the wide program name in the code page its
// reader expects. Captured output is a file, not a console, so that is the
// ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "launcher_fixture.h"

namespace {

TEST_F(LauncherTest, UsageLineUsesTheAnsiCodePageWithQuestionMarksForTheRest) {
  if (GetACP() != 1252) {
    GTEST_SKIP() << "expectations are written for code page 1252; this system uses " << GetACP();
  }
  EXPECT_EQ(Run({u"bad\xDC00name"}).printed, "Usage: bad?name [cmdline]\n");

  // What 1252 lacks becomes question marks: one for the CJK character, and
  // one or two for the emoji's surrogate pair, depending on the converter.
  const std::string printed = Run({u"l\u00e4ufer-\u65e5\U0001F600"}).printed;
  const std::string head = "Usage: l\xE4ufer-";
  const std::string tail = " [cmdline]\n";
  ASSERT_GT(printed.size(), head.size() + tail.size());
  EXPECT_EQ(printed.substr(0, head.size()), head);
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  const std::string replaced =
      printed.substr(head.size(), printed.size() - head.size() - tail.size());
  EXPECT_EQ(replaced.find_first_not_of('?'), std::string::npos) << replaced;
  EXPECT_GE(replaced.size(), 2U);
}

}  // namespace
