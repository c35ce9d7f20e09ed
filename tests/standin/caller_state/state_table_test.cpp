// The stand-in keeps Windows' promise whatever state its caller is in: a
// start reported made ran the program exactly once, a start reported failed
// ran nothing, and once the caller has waited and closed both handles no
// descriptor and no child is left. The states are process-wide (signal
// dispositions, mounts, threads, a full table), so each case sets its own up
// in a fresh process and leaves the test program as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "made_state.h"
#include "noticed_calls.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

MadeState WithSigchld(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGCHLD, &action, nullptr) == 0 ? MadeState{} : Refused("sigaction");
}

void ReapEveryChild(int /*signal*/) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// A thread of the caller's that reaps whatever child it can, at any moment.
MadeState WithWaitingThread() {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto waiter = std::make_shared<std::thread>([stop] {
    while (!*stop) {
      wait(nullptr);
    }
  });
  return {"", [stop, waiter] {
            *stop = true;
            waiter->join();
          }};
}

struct CallerState {
  std::string name;
  std::function<MadeState()> set_up;
  bool every_start_made;  // else a start may fail, and then only for want of descriptors
  int starts = kStarts;
};

// Each state again, with every child ending before the stand-in goes on.
std::vector<CallerState> AlsoWithChildEndingFirst(std::vector<CallerState> states) {
  const std::size_t count = states.size();
  for (std::size_t at = 0; at < count; ++at) {
    CallerState held = states[at];
    held.name += "ChildEndsFirst";
    held.starts = kStartsChildEndingFirst;
    held.set_up = [state = states[at].set_up] { return Together({WithChildEndingFirst, state}); };
    states.push_back(held);
  }
  return states;
}

// Failure messages name the row, not its bytes.
void PrintTo(const CallerState& state, std::ostream* out) { *out << state.name; }

class CallerStateTest : public ::testing::TestWithParam<CallerState> {};

TEST_P(CallerStateTest, AStartRunsOnceWhenReportedMadeAndNotAtAllWhenReportedFailed) {
  const CallerState& state = GetParam();
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(state.set_up, [&] {
      long made = 0;
      std::map<DWORD, int> failures;
      std::string missteps;
      for (int start = 0; start < state.starts; ++start) {
        const DWORD error = StartWaitAndClose(line, missteps);
        error == 0 ? ++made : ++failures[error];
      }

      const long ran = LinesIn(runs);
      std::ostringstream codes;
      bool unexpected_code = false;
      for (const auto& [code, count] : failures) {
        codes << ' ' << count << " with " << code << ';';
        unexpected_code |= state.every_start_made || code != ERROR_TOO_MANY_OPEN_FILES;
      }
      std::ostringstream verdict;
      if (ran != made || unexpected_code) {
        verdict << "of " << state.starts << " starts " << made << " were reported made and " << ran
                << " ran; failed:" << (failures.empty() ? " none" : codes.str()) << '\n';
      }
      return verdict.str() + missteps;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sigchld, CallerStateTest,
    ::testing::ValuesIn(AlsoWithChildEndingFirst({
        {"Default", [] { return WithSigchld(SIG_DFL, 0); }, true},
        {"Ignored", [] { return WithSigchld(SIG_IGN, 0); }, true},
        {"NoChildWait", [] { return WithSigchld(SIG_DFL, SA_NOCLDWAIT); }, true},
        {"HandlerReapsEveryChild", [] { return WithSigchld(ReapEveryChild, SA_RESTART); }, true},
        {"ThreadWaitsForAnyChild", WithWaitingThread, true},
    })),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Resources, CallerStateTest,
                         ::testing::ValuesIn(AlsoWithChildEndingFirst({
                             // A sandbox or a container with no /dev/null.
                             {"NoDevNull", [] { return WithEmptied("/dev"); }, true},
                             {"NoStandardStreams", WithoutStandardStreams, true},
                             // A chroot with nothing on /proc: no listing of descriptors there, nor
                             // through /dev/fd, which points into it. (Leftovers are counted
                             // through /proc, so the undo matters.)
                             {"NoProc", [] { return WithEmptied("/proc"); }, true},
                             {"NoFreeDescriptor", [] { return WithFreeDescriptors(0); }, false},
                             {"OneFreeDescriptor", [] { return WithFreeDescriptors(1); }, false},
                             {"TwoFreeDescriptors", [] { return WithFreeDescriptors(2); }, false},
                         })),
                         CaseName());

}  // namespace
