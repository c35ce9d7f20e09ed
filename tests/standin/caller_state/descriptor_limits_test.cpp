// Descriptors at and beyond the descriptor limits: opened above a lowered
// soft limit, a table with its last few slots free, no listing to go by.
// Handle inheritance is off, so none of them may reach a child. Limits are
// process-wide: each case sets its own up in a fresh process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "made_state.h"
#include "noticed_calls.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

// Handle inheritance is off: not even a descriptor the caller keeps beyond
// its own soft limit, where a search bounded by that limit would not look,
// reaches the child; nor when the table is so full that the descriptors
// cannot be listed before the start. A start may then fail for want of a
// descriptor, but one that is made must still keep that one from the child.
struct BeyondTheLimit {
  const char* name;
  std::function<MadeState()> set_up;
};

void PrintTo(const BeyondTheLimit& row, std::ostream* out) { *out << row.name; }

class BeyondTheSoftLimitTest : public ::testing::TestWithParam<BeyondTheLimit> {};

TEST_P(BeyondTheSoftLimitTest, NoDescriptorReachesTheChild) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    if (fd < 0 || dup2(fd, 100) != 100) {
      return std::string(kSkipped) + Errno("dup2 to 100");
    }
    close(fd);
    const MadeState state = GetParam().set_up();
    if (!state.refused.empty()) {
      return std::string(kSkipped) + state.refused;
    }
    std::string verdict;
    const DWORD error = StartWaitAndClose(line, verdict);
    // Read while the state lasts: a filter's calls fail once its listener is gone.
    const bool ran = std::filesystem::exists(report);
    const std::string inherited = Contents(report);
    state.undo();
    close(100);
    if (error == ERROR_TOO_MANY_OPEN_FILES) {
      return verdict;
    }
    if (error != 0) {
      return verdict + "the start failed with " + std::to_string(error);
    }
    if (!ran) {
      return verdict + "the child never ran";
    }
    return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
  });
}

// A chroot or a sandbox without /proc (to which /dev/fd points too): no
// listing of descriptors at all. Descriptor 700 was opened before the soft
// limit came down to 512, as a daemon lowers it after start-up; close_range
// answers as refusal says (0: it works). Only the hard limit bounds what a
// sweep without a listing must close.
MadeState WithNothingListed(int refusal) {
  std::vector<std::function<MadeState()>> states{[] { return WithInheritable(700); },
                                                 [] { return WithSoftLimit(512); },
                                                 [] { return WithEmptied("/proc"); }};
  if (refusal != 0) {
    // By the kernel's own name: older C libraries have none for it.
    states.emplace_back([refusal] { return WithCallsFailing({__NR_close_range}, refusal); });
  }
  return Together(states);
}

// Descriptor fd open without close-on-exec as a path alone (O_PATH), as
// programs that walk directories safely hold them: most calls that take a
// descriptor (poll among them) answer that no such descriptor is open,
// though the exec hands it on like any other.
MadeState WithPathOnly(int fd) {
  const int opened = open("/", O_PATH | O_DIRECTORY);
  if (opened < 0 || dup2(opened, fd) != fd) {
    return Refused("dup2 of an O_PATH descriptor");
  }
  if (opened != fd) {
    close(opened);
  }
  return {"", [fd] { close(fd); }};
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BeyondTheSoftLimitTest,
    ::testing::Values(
        BeyondTheLimit{"LimitLowered", [] { return WithSoftLimit(64); }},
        BeyondTheLimit{"TwoFree", [] { return WithFreeDescriptors(2); }},
        BeyondTheLimit{"ThreeFree", [] { return WithFreeDescriptors(3); }},
        // No listing for want of descriptors is no licence to
        // sweep only up to the limit.
        BeyondTheLimit{"LimitLoweredListingRefused",
                       [] {
                         return Together({[] { return WithSoftLimit(64); }, WithListingRefused});
                       }},
        BeyondTheLimit{"NoListing", [] { return WithNothingListed(0); }},
        BeyondTheLimit{"NoListingNorCloseRange", [] { return WithNothingListed(ENOSYS); }},
        BeyondTheLimit{"NoListingCloseRangeDenied", [] { return WithNothingListed(EPERM); }},
        BeyondTheLimit{"PathOnlyNoListingCloseRangeDenied",
                       [] {
                         return Together(
                             {[] { return WithPathOnly(700); }, [] { return WithSoftLimit(512); },
                              [] { return WithEmptied("/proc"); },
                              [] { return WithCallsFailing({__NR_close_range}, EPERM); }});
                       }}),
    CaseName());

// Two threads start children while a descriptor beyond the lowered soft
// limit stays open and the table has a few slots left: one thread's listing
// may find the table full while the other holds the last slots for its own
// start, which it then gives back. No child may get that descriptor.
class LastFreeSlotsTest : public ::testing::TestWithParam<int> {};

TEST_P(LastFreeSlotsTest, NoChildGetsTheDescriptorBeyondTheLimit) {
  constexpr int kBeyond = 1000;
  const ScratchDirectory dir("caller-state");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    if (fd < 0 || dup2(fd, kBeyond) != kBeyond) {
      return std::string(kSkipped) + Errno("dup2 to 1000");
    }
    close(fd);
    const MadeState state = WithFreeDescriptors(GetParam());
    if (!state.refused.empty()) {
      return std::string(kSkipped) + state.refused;
    }
    std::mutex mutex;
    std::string verdict;
    const auto starter = [&](const std::string& name) {
      const std::filesystem::path report = dir.path() / (name + ".txt");
      const std::u16string line = ChildLine(report, u"fds");
      std::string missteps;
      for (int start = 0; start < kStarts; ++start) {
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
        if (StartWaitAndClose(line, missteps) != 0) {
          continue;
        }
        // The other thread may hold the last slots for a moment.
        std::string inherited;
        for (std::ifstream in; !in.is_open(); std::this_thread::yield()) {
          in.open(report, std::ios::binary);
          inherited = std::string(std::istreambuf_iterator<char>(in), {});
        }
        if (!inherited.empty()) {
          missteps += "a child got descriptors:\n" + inherited;
        }
      }
      const std::lock_guard<std::mutex> lock(mutex);
      verdict += missteps;
    };
    std::thread other(starter, "other");
    starter("first");
    other.join();
    state.undo();
    close(kBeyond);
    return verdict;
  });
}

INSTANTIATE_TEST_SUITE_P(Limits, LastFreeSlotsTest, ::testing::Values(2, 4, 5),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::to_string(row.param) + "Free";
                         });

// The fewest free slots below the soft limit with which a start is made,
// tried from one up; a start short of them fails with 4 and leaves nothing.
// 0 where none of those was enough.
int FewestFreeSlots(std::string& verdict) {
  constexpr int kMostTried = 8;
  for (int free = 1; free <= kMostTried; ++free) {
    const MadeState state = WithFreeDescriptors(free);
    if (!state.refused.empty()) {
      verdict = std::string(kSkipped) + state.refused;
      return 0;
    }
    std::string missteps;
    const DWORD error = StartWaitAndClose(u"/bin/true", missteps);
    state.undo();
    verdict += missteps;
    if (error == 0) {
      return free;
    }
    if (error != ERROR_TOO_MANY_OPEN_FILES) {
      verdict += "with " + std::to_string(free) + " free, the start failed with " +
                 std::to_string(error) + "\n";
      return 0;
    }
  }
  return 0;
}

// A process's first start needs no more free descriptors than its later
// ones, though it may hold one more file while its child runs (the caller's
// /proc, until memory is known shared): a first start fails for want of one
// where a later one would not, or each needs one more than it must. The
// fresh process is a copy of a program that has made no start, unless a
// row runs the whole program: earlier cases have then made starts, and
// both starts here are later ones.
TEST(FirstStartTest, NeedsNoMoreFreeDescriptorsThanALaterStart) {
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    std::string verdict;
    const int first = FewestFreeSlots(verdict);
    if (!verdict.empty()) {
      return verdict;
    }
    const int later = FewestFreeSlots(verdict);
    if (!verdict.empty()) {
      return verdict;
    }
    return first == later && first > 0 ? std::string()
                                       : "the first start needed " + std::to_string(first) +
                                             " free slots, a later one " + std::to_string(later);
  });
}

// A file system mounted in place of /proc lists what it holds, which is no
// table of descriptors: its listing leaves out the listing's own
// descriptor. Where close_range is refused and an earlier child has shown
// that memory is shared, so that the child lists first, it must not take
// that listing for its table: descriptor 9 is open in the caller, and the
// false listing names 0 to 2 alone.
TEST(UnlistedSweepTest, AListingThatIsNoTableIsNotTrusted) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    std::string verdict;
    if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
      return "the first start failed with " + std::to_string(error);
    }
    return InState(
        [] {
          return Together({[] { return WithInheritable(9); }, [] { return WithEmptied("/proc"); },
                           [] {
                             std::error_code error;
                             std::filesystem::create_directories("/proc/self/fd", error);
                             for (const char* name : {"0", "1", "2"}) {
                               std::ofstream(std::filesystem::path("/proc/self/fd") / name);
                             }
                             return error ? Refused("a false /proc") : MadeState{};
                           },
                           [] { return WithCallsFailing({__NR_close_range}, EPERM); }});
        },
        [&] {
          if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
            return verdict + "the start failed with " + std::to_string(error) + "\n";
          }
          const std::string inherited = Contents(report);
          return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
        });
  });
}

// Where no listing can be read (no /proc, to which /dev/fd points too), the
// child closes every number up to the hard limit: the first above the
// standard streams and the last below a lowered soft limit are among them.
// Those beyond it are BeyondTheSoftLimitTest's; the fresh process closes
// what it inherited there, so that this case shows the ends of the range.
constexpr int kLimit = 64;

TEST(UnlistedSweepTest, ClosesEveryNumberBelowTheLimit) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    std::vector<int> beyond;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      if (const int fd = std::stoi(entry.path().filename().string()); fd >= kLimit) {
        beyond.push_back(fd);
      }
    }
    for (const int fd : beyond) {
      close(fd);
    }
    return InState(
        [] {
          return Together({[] { return WithSoftLimit(kLimit); },
                           [] { return WithInheritable(STDERR_FILENO + 1); },
                           [] { return WithInheritable(kLimit - 1); },
                           [] { return WithEmptied("/proc"); }});
        },
        [&] {
          std::string verdict;
          if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
            return verdict + "the start failed with " + std::to_string(error) + "\n";
          }
          const std::string inherited = Contents(report);
          return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
        });
  });
}

}  // namespace
