// Descriptors that the caller holds without close-on-exec reach no child,
// whichever thread holds them and in whichever table, whenever they were
// opened, and whatever a sandbox refuses from whenever it comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "made_state.h"
#include "scratch_directory.h"
#include "starts.h"
#include "syscall_filter.h"

namespace {

// A thread may keep a descriptor table of its own (unshare(CLONE_FILES)),
// which its children copy rather than the process's: nothing that thread
// holds without close-on-exec reaches them, at any number.
TEST(OwnDescriptorTableTest, NoDescriptorOfTheStartingThreadReachesTheChild) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    std::string verdict;
    std::thread starter([&] {
      if (unshare(CLONE_FILES) != 0) {
        verdict = std::string(kSkipped) + Errno("unshare(CLONE_FILES)");
        return;
      }
      // In this thread's table only; they go with it.
      for (const int fd : {100, 1000}) {
        if (const MadeState state = WithInheritable(fd); !state.refused.empty()) {
          verdict = std::string(kSkipped) + state.refused;
          return;
        }
      }
      if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
        verdict += "the start failed with " + std::to_string(error) + "\n";
      } else if (const std::string inherited = Contents(report); !inherited.empty()) {
        verdict += "the child got descriptors:\n" + inherited;
      }
    });
    starter.join();
    return verdict;
  });
}

// One start of the test child, waited for and closed: "" when the child
// got no descriptor above the standard streams, else what it got.
std::string WhatAChildGot(const std::filesystem::path& report) {
  std::error_code ignored;
  std::filesystem::remove(report, ignored);
  std::string verdict;
  if (const DWORD error = StartWaitAndClose(ChildLine(report, u"fds"), verdict); error != 0) {
    return verdict + "the start failed with " + std::to_string(error) + "\n";
  }
  const std::string inherited = Contents(report);
  return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
}

// By the kernel's own name: older C libraries have none for it.
constexpr long kCloseRange = __NR_close_range;

// A caller that sandboxes itself once it has started up, as daemons do
// after initialising: its filter refuses close_range, and comes after a
// first start (made by another thread), for the whole process or for the
// starting thread alone. What held for the first start must hold for the
// later ones.
struct LateFilter {
  const char* name;
  FilterScope scope;
  int error;
};

void PrintTo(const LateFilter& row, std::ostream* out) { *out << row.name; }

class LateFilterTest : public ::testing::TestWithParam<LateFilter> {};

TEST_P(LateFilterTest, ChildrenStartedAfterItGetNoDescriptor) {
  constexpr int kLaterStarts = 20;
  const ScratchDirectory dir("late-filter");
  const std::filesystem::path report = dir.path() / "fds.txt";
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(
        [] {
          return Together({[] { return WithInheritable(9); }, [] { return WithInheritable(10); },
                           [] { return WithInheritable(251); },
                           [] { return WithInheritable(700); }});
        },
        [&] {
          std::string verdict;
          std::thread([&] { verdict = WhatAChildGot(report); }).join();
          if (!verdict.empty()) {
            return "before the filter: " + verdict;
          }
          const MadeState filter =
              WithRefusals({{kCloseRange, GetParam().error}}, GetParam().scope);
          if (!filter.refused.empty()) {
            return std::string(kSkipped) + filter.refused;
          }
          int leaked = 0;
          std::string first;
          for (int start = 0; start < kLaterStarts; ++start) {
            if (const std::string got = WhatAChildGot(report); !got.empty()) {
              first = first.empty() ? got : first;
              ++leaked;
            }
          }
          return leaked == 0
                     ? std::string()
                     : std::to_string(leaked) + " of " + std::to_string(kLaterStarts) +
                           " children started after the filter failed, the first:\n" + first;
        });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, LateFilterTest,
    ::testing::Values(LateFilter{"ProcessCloseRangeDenied", FilterScope::kProcess, EPERM},
                      LateFilter{"ProcessCloseRangeUnknown", FilterScope::kProcess, ENOSYS},
                      LateFilter{"ThreadCloseRangeDenied", FilterScope::kCallingThread, EPERM},
                      LateFilter{"ThreadCloseRangeUnknown", FilterScope::kCallingThread, ENOSYS}),
    CaseName());

// Descriptors of the caller's just above the child's report at 3, each
// alone and then all at once, open without close-on-exec: the start's own
// descriptors take other numbers, and the child's sweep must begin at 4,
// whichever way it sweeps: one call for the range where the build has it,
// the listing of its table, or every number up to the hard limit.
struct SweepWay {
  const char* name;
  std::function<MadeState()> set_up;
};

void PrintTo(const SweepWay& row, std::ostream* out) { *out << row.name; }

class LowDescriptorTest : public ::testing::TestWithParam<SweepWay> {};

TEST_P(LowDescriptorTest, NoneReachesTheChild) {
  constexpr int kLowest = 4;
  constexpr int kHighest = 9;
  const ScratchDirectory dir("low-descriptor");
  const std::filesystem::path report = dir.path() / "fds.txt";
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(GetParam().set_up, [&] {
      std::string verdict;
      // Past the highest: all of them.
      for (int alone = kLowest; alone <= kHighest + 1; ++alone) {
        std::vector<std::function<MadeState()>> held;
        for (int fd = alone > kHighest ? kLowest : alone; fd <= std::min(alone, kHighest); ++fd) {
          held.emplace_back([fd] { return WithInheritable(fd); });
        }
        const MadeState state = Together(held);
        if (!state.refused.empty()) {
          return std::string(kSkipped) + state.refused;
        }
        const std::string got = WhatAChildGot(report);
        state.undo();
        if (!got.empty()) {
          verdict += (alone > kHighest ? "with all from " + std::to_string(kLowest) + " to " +
                                             std::to_string(kHighest)
                                       : "with " + std::to_string(alone)) +
                     " open: " + got;
        }
      }
      return verdict;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, LowDescriptorTest,
    ::testing::Values(
        SweepWay{"AsBuilt", [] { return MadeState{}; }},
        SweepWay{"Listed",
                 [] {
                   return WithRefusals({{kCloseRange, ENOSYS}}, FilterScope::kProcess);
                 }},
        // No /proc, to which /dev/fd points too: nothing to list.
        SweepWay{"EveryNumber",
                 [] {
                   return Together(
                       {[] {
                          return WithRefusals({{kCloseRange, ENOSYS}}, FilterScope::kProcess);
                        },
                        [] { return WithEmptied("/proc"); }});
                 }}),
    CaseName());

// Another thread opens and closes descriptors without close-on-exec all the
// while, as fopen without "e" and std::ifstream do: one it opens while a
// start is under way is in the table the child copies, and must be closed
// there all the same, whatever the means of closing. The race needs many
// starts to show; a sanitized child starts far slower, and those lanes make
// fewer, as do the emulators, where each start costs ten to thirty times
// more.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBusyStarts = 60;
#else
constexpr int kBusyStarts = 300;
#endif

struct BusyThread {
  const char* name;
  std::function<MadeState()> set_up;
};

void PrintTo(const BusyThread& row, std::ostream* out) { *out << row.name; }

class BusyThreadTest : public ::testing::TestWithParam<BusyThread> {};

TEST_P(BusyThreadTest, NoChildGetsADescriptorThatAnotherThreadOpened) {
  constexpr std::size_t kHeld = 4;
  const ScratchDirectory dir("busy-thread");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const int starts = VforkSharesMemory() ? kBusyStarts : kBusyStarts / 10;
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(GetParam().set_up, [&] {
      std::atomic<bool> stop{false};
      // It holds a few, and opens the next before it closes the oldest, so
      // that the numbers it holds change all the while.
      std::thread opener([&] {
        std::deque<int> held;
        while (!stop) {
          // NOLINTNEXTLINE(android-cloexec-open): a careless caller's, on purpose
          held.push_back(open("/dev/null", O_RDONLY));
          if (held.size() > kHeld) {
            close(held.front());
            held.pop_front();
          }
        }
        for (const int fd : held) {
          close(fd);
        }
      });
      int leaked = 0;
      std::string first;
      for (int start = 0; start < starts; ++start) {
        if (const std::string got = WhatAChildGot(report); !got.empty()) {
          first = first.empty() ? got : first;
          ++leaked;
        }
      }
      stop = true;
      opener.join();
      return leaked == 0 ? std::string()
                         : std::to_string(leaked) + " of " + std::to_string(starts) +
                               " starts failed, the first:\n" + first;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    OtherThreads, BusyThreadTest,
    ::testing::Values(BusyThread{"AsBuilt", [] { return MadeState{}; }},
                      // Before Linux 5.9, or in a sandbox that refuses it.
                      BusyThread{
                          "CloseRangeRefused",
                          [] {
                            return WithRefusals({{kCloseRange, ENOSYS}}, FilterScope::kProcess);
                          }}),
    CaseName());

}  // namespace
