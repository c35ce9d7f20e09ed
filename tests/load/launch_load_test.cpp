// Many launches in one process: nothing may pile up, whatever the children do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher_fixture.h"
#include "open_handles.h"
#include "unreaped_child.h"

namespace {

// The size of what the process has mapped, which any leak grows. Not the
// resident size: under a user-mode emulator that counts the emulator's own
// translations of the program's code, while the mappings listed are the
// emulated program's alone.
long MappedKiB() {
  std::ifstream maps("/proc/self/maps");
  long kib = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> start >> dash >> end;
    kib += static_cast<long>((end - start) / 1024);
  }
  return kib;
}

// 10,000 launches, or SALAM_LAUNCHES of them: an emulator's lane makes
// fewer, each costing it many times more.
int Launches() {
  const char* text = std::getenv("SALAM_LAUNCHES");
  return text != nullptr ? std::atoi(text) : 10000;
}

TEST_F(LauncherTest, ManyLaunchesLeaveNothingBehind) {
  const int launches = Launches();
  ASSERT_GT(launches, 0) << "SALAM_LAUNCHES must be a count";
  for (int warm_up = 0; warm_up < 100; ++warm_up) {
    Run({u"launcher", u"/bin/true"});
  }
  const std::optional<long> handles = OpenHandleCount();
  const long mapped = MappedKiB();

  for (int launch = 0; launch < launches; ++launch) {
    const Outcome outcome = Run({u"launcher", u"/bin/true"});
    ASSERT_EQ(outcome.result, 0) << "launch " << launch;
    ASSERT_EQ(outcome.printed, "") << "launch " << launch;
  }

  EXPECT_EQ(OpenHandleCount(), handles);
  EXPECT_FALSE(HasUnreapedChild());
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's quarantine holds freed memory back by design.
  EXPECT_LT(MappedKiB(), mapped + 1024);
#endif
}

TEST_F(LauncherTest, MisbehavingChildrenLeaveTheCallerWorking) {
  // The caller's input is a pipe that never delivers: a child that tried to
  // read it would hang, one that never reads ends as usual.
  int silent[2];
  ASSERT_EQ(pipe(silent), 0);
  const int saved_input = dup(0);
  dup2(silent[0], 0);

  const std::optional<long> handles = OpenHandleCount();
  for (const char16_t* mode : {u"abort", u"close-stdio", u"exit 0"}) {
    for (int launch = 0; launch < 50; ++launch) {
      const Outcome outcome = RunChild(mode);
      ASSERT_EQ(outcome.result, 0);
      ASSERT_EQ(outcome.printed, "");
    }
  }
  EXPECT_EQ(OpenHandleCount(), handles);
  EXPECT_FALSE(HasUnreapedChild());

  dup2(saved_input, 0);
  close(saved_input);
  close(silent[0]);
  close(silent[1]);
}

}  // namespace
