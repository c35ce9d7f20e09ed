// A sandbox that comes after a first start, as a daemon enters its own once
// it has started up, and refuses one call that only a start's child makes
// before its exec: the move of a descriptor, a signal disposition or the
// signal mask, clone with CLONE_PIDFD, or close_range by killing or
// trapping whoever makes it. A child that cannot make its state clean must not run the
// program in the caller's state: the start fails, reports why, runs nothing
// and writes nothing into what the caller holds. A refusal that the start
// can go around (clone without CLONE_PIDFD) must not fail it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "made_state.h"
#include "scratch_directory.h"
#include "starts.h"
#include "syscall_filter.h"

namespace {

// The caller's own descriptor, at the first number above the standard
// streams: the one a child's copy of a caller's descriptor would land on.
constexpr int kCallersLog = 3;
constexpr int kCallersOther = 7;

// How the child moves a descriptor: by number, dup3; through the C library,
// its dup3 where it has one, else dup2, which is dup3 where the kernel has
// no dup2.
#if SALAM_HAVE_SYSCALL || defined(SALAM_HAVE_DUP3) || !defined(SYS_dup2)
constexpr long kMoveCall = SYS_dup3;
#else
constexpr long kMoveCall = SYS_dup2;
#endif

// A number that no descriptor of this process holds.
constexpr unsigned int kFreeNumber = 500;

// The first descriptor that the child's sweep closes, where close_range
// closes them all at once: a filter that refuses close_range only there
// leaves it to the caller.
constexpr unsigned int kFirstSwept = 4;

// The status a child ends with when it could not run the program.
constexpr unsigned int kChildFailed = 127;

// Named as the kernel numbers it: older C libraries do not name the flag.
constexpr unsigned int kCloneProcessDescriptor = 0x1000;

#ifdef SALAM_HAVE_CLONE_PIDFD
constexpr const char* kCloneNotMade = nullptr;
#else
constexpr const char* kCloneNotMade = "this build makes its children with vfork, not clone";
#endif

#ifdef SALAM_HAVE_CLOSE_RANGE
constexpr long kCloseRange = SYS_close_range;
constexpr const char* kCloseRangeNotMade = nullptr;
#else
constexpr long kCloseRange = -1;
constexpr const char* kCloseRangeNotMade =
    "this build's children close descriptors without close_range";
#endif

// A caller whose state no child may take on: SIGPIPE ignored and SIGINT
// blocked, as servers have them, and a log file at kCallersLog that is not
// close-on-exec. No core dump either: a child killed before its exec would
// only cost the time of one.
MadeState WithCallersState(const std::filesystem::path& log) {
  // Whatever ran the test may hold 3 already (CTest hands every test its
  // open log there): that stays open, higher up and closed on exec, for as
  // long as the fresh process lives, and 3 becomes the caller's log.
  if (fcntl(kCallersLog, F_GETFD) != -1 &&
      (fcntl(kCallersLog, F_DUPFD_CLOEXEC, kCallersLog + 1) < 0 || close(kCallersLog) != 0)) {
    return Refused("move descriptor 3 aside");
  }
  // NOLINTNEXTLINE(android-cloexec-open): a careless caller's, on purpose
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (fd < 0) {
    return Refused("open the log");
  }
  if (fd != kCallersLog) {
    const int moved = dup2(fd, kCallersLog);
    close(fd);
    if (moved != kCallersLog) {
      return Refused("dup2 to 3");
    }
  }
  rlimit no_core{0, 0};
  getrlimit(RLIMIT_CORE, &no_core);
  const rlimit old_core = no_core;
  no_core.rlim_cur = 0;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  if (setrlimit(RLIMIT_CORE, &no_core) != 0 || signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
      sigprocmask(SIG_BLOCK, &interrupt, nullptr) != 0) {
    close(kCallersLog);
    return Refused("the caller's state");
  }
  // The undo may meet the sandbox too; the fresh process ends after it.
  return {"", [interrupt, old_core] {
            sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
            signal(SIGPIPE, SIG_DFL);
            setrlimit(RLIMIT_CORE, &old_core);
            close(kCallersLog);
          }};
}

// One start, waited for and closed if made: whether it was made, and the
// code it failed with.
struct Outcome {
  bool made;
  DWORD error;
};

Outcome StartOnce(const std::u16string& command_line, std::string& missteps) {
  std::u16string line = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi) == FALSE) {
    return {false, GetLastError()};
  }
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
    missteps += "a wait failed with " + std::to_string(GetLastError()) + "\n";
  }
  if (CloseHandle(pi.hProcess) == FALSE || CloseHandle(pi.hThread) == FALSE) {
    missteps += "a close failed with " + std::to_string(GetLastError()) + "\n";
  }
  return {true, 0};
}

// Bytes as hex, each after a space: what a child writes is seldom text.
std::string InHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    text += {' ', kDigits[value >> 4], kDigits[value & 0xf]};
  }
  return text;
}

// What a child of this caller's reports in the test child's "inherited"
// mode when it took on nothing of the caller's state.
constexpr const char* kCleanRun = "fds:\nblocked:\nignored:\nran\n";

struct RefusedChildCall {
  const char* name;
  std::vector<Refusal> refusals;
  // Why this build's children never make the call, or nullptr.
  const char* not_made;
  // Whether the start goes around the refusal and runs the program.
  bool starts;
  // Whether the later starts meet no /proc either, and so no listing.
  bool unlisted = false;
};

void PrintTo(const RefusedChildCall& row, std::ostream* out) { *out << row.name; }

// Where a row's starts write, and what they start.
struct StartFiles {
  std::filesystem::path log;
  std::filesystem::path report;
  std::u16string child;
  std::u16string missing;
};

// A first start, then the row's filter on this thread, then the starts that
// meet it: what did not hold, or why the filter could not be installed.
std::string StartsAroundTheFilter(const RefusedChildCall& row, const StartFiles& files) {
  constexpr int kLaterStarts = 5;
  std::string verdict;
  // A second descriptor of the caller's, which a row's filter may refuse to
  // close: the caller closes it by close_range at the end, which must then
  // be there (not where older kernels are played).
  const bool other_kept =
      std::any_of(row.refusals.begin(), row.refusals.end(),
                  [](const Refusal& r) { return r.call == SYS_close && r.value == kCallersOther; });
  if (other_kept && syscall(__NR_close_range, kFreeNumber, kFreeNumber, 0) != 0) {
    return std::string(kSkipped) + Errno("close_range") +
           ", and the caller could not close its descriptor after";
  }
  if (dup2(kCallersLog, kCallersOther) != kCallersOther) {
    return std::string(kSkipped) + Errno("dup2 to 7");
  }
  const struct OtherClosed {
    ~OtherClosed() {
      if (close(kCallersOther) != 0) {
        syscall(__NR_close_range, kCallersOther, kCallersOther, 0);
      }
    }
  } other_closed;
  // Before the sandbox, the start is made, and clean.
  if (const Outcome first = StartOnce(files.child, verdict); !first.made) {
    return "before the filter, the start failed with " + std::to_string(first.error) + "\n";
  }
  if (const std::string got = Contents(files.report); got != kCleanRun) {
    return verdict + "before the filter, the child reported:\n" + got;
  }
  std::error_code ignored;
  std::filesystem::remove(files.report, ignored);
  // Mounts are undone after the filter: the count of what the starts left
  // reads /proc.
  MadeState no_proc;
  if (row.unlisted) {
    no_proc = WithEmptied("/proc");
    if (!no_proc.refused.empty()) {
      return std::string(kSkipped) + no_proc.refused;
    }
  }
  const struct Undone {
    const MadeState& state;
    ~Undone() {
      if (state.undo) {
        state.undo();
      }
    }
  } proc_back{no_proc};
  if (const MadeState filter = WithRefusals(row.refusals); !filter.refused.empty()) {
    return std::string(kSkipped) + filter.refused;
  }
  int made = 0;
  for (int start = 0; start < kLaterStarts; ++start) {
    const Outcome outcome = StartOnce(files.child, verdict);
    made += outcome.made ? 1 : 0;
    if (!outcome.made && outcome.error == 0) {
      verdict += "a start failed with no error code\n";
    }
  }
  const int expected = row.starts ? kLaterStarts : 0;
  if (made != expected) {
    verdict += std::to_string(made) + " of " + std::to_string(kLaterStarts) +
               " starts were reported made, not " + std::to_string(expected) + "\n";
  }
  std::string clean;
  for (int run = 0; run < expected; ++run) {
    clean += kCleanRun;
  }
  if (const std::string got = Contents(files.report); got != clean) {
    verdict += "the program's runs reported:\n" + got;
  }
  // A start that fails at the exec has a child to write its error from:
  // never into the caller's log.
  if (const Outcome outcome = StartOnce(files.missing, verdict); outcome.made) {
    verdict += "the start of a missing program was reported made\n";
  } else if (row.starts ? outcome.error != ERROR_FILE_NOT_FOUND : outcome.error == 0) {
    verdict += "the start of a missing program failed with " + std::to_string(outcome.error) + "\n";
  }
  if (const std::string written = Contents(files.log); !written.empty()) {
    verdict += std::to_string(written.size()) +
               " bytes were written into the caller's log:" + InHex(written) + "\n";
  }
  return verdict;
}

// Refusals keyed on the first argument, so that the caller's own calls
// still go through.
const Refusal kCloseRangeDenied{kCloseRange, EPERM, Refusal::When::kFirstEquals, kFirstSwept};
const Refusal kCloseOfOtherDenied{SYS_close, EPERM, Refusal::When::kFirstEquals, kCallersOther};
const Refusal kCloseOfFreeDenied{SYS_close, EPERM, Refusal::When::kFirstEquals, kFreeNumber};

class RefusedChildCallTest : public ::testing::TestWithParam<RefusedChildCall> {};

TEST_P(RefusedChildCallTest, TheStartRunsNothingInTheCallersStateAndLeavesNothing) {
  const RefusedChildCall& row = GetParam();
  if (row.not_made != nullptr) {
    GTEST_SKIP() << row.not_made;
  }
  // An emulator's own calls would meet the filter (valgrind keeps every
  // signal for itself), and qemu takes none at all.
  if (!VforkSharesMemory()) {
    GTEST_SKIP() << "vfork copies memory here: an emulator, whose own calls the filter would meet";
  }
  const ScratchDirectory dir("refused-child-call");
  const std::filesystem::path report = dir.path() / "inherited.txt";
  const StartFiles files{dir.path() / "log", report, ChildLine(report, u"inherited"),
                         ToUtf16((dir.path() / "missing").string())};
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState([&] { return WithCallersState(files.log); },
                   [&] { return StartsAroundTheFilter(row, files); });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, RefusedChildCallTest,
    ::testing::Values(
        RefusedChildCall{"MoveDenied", {{kMoveCall, EPERM}}, nullptr, false},
        RefusedChildCall{"SignalActionDenied", {{SYS_rt_sigaction, EPERM}}, nullptr, false},
        RefusedChildCall{"SignalActionUnknown", {{SYS_rt_sigaction, ENOSYS}}, nullptr, false},
        RefusedChildCall{"SignalMaskDenied", {{SYS_rt_sigprocmask, EPERM}}, nullptr, false},
        // Refused as a sandbox refuses a flag it does not know: with
        // EACCES, not the EINVAL of a kernel without it.
        RefusedChildCall{
            "CloneWithPidfdDenied",
            {{SYS_clone, EACCES, Refusal::When::kFirstHasFlag, kCloneProcessDescriptor}},
            kCloneNotMade,
            true},
        RefusedChildCall{"CloseRangeKills",
                         {{kCloseRange, 0, Refusal::When::kAlways, 0, SECCOMP_RET_KILL_PROCESS}},
                         kCloseRangeNotMade,
                         false},
        RefusedChildCall{"CloseRangeTraps",
                         {{kCloseRange, 0, Refusal::When::kAlways, 0, SECCOMP_RET_TRAP}},
                         kCloseRangeNotMade,
                         false},
        // The close of a descriptor of the caller's refused, after close_range:
        // the child's own table lists it (the first start showed that its
        // memory is shared), or, with no /proc, poll answers that it is open;
        // either way it stays open, and the program must not run.
        RefusedChildCall{"CloseDenied", {kCloseRangeDenied, kCloseOfOtherDenied}, nullptr, false},
        RefusedChildCall{
            "CloseDeniedUnlisted", {kCloseRangeDenied, kCloseOfOtherDenied}, nullptr, false, true},
        // The close of a number that is not open refused, as a close of
        // anything but the caller's own: with its own listing to go by the
        // child never closes it, and starts the program; with no /proc it
        // closes every number, and an answer but EBADF fails the start.
        RefusedChildCall{
            "CloseOfAFreeNumberDenied", {kCloseRangeDenied, kCloseOfFreeDenied}, nullptr, true},
        RefusedChildCall{"CloseOfAFreeNumberDeniedUnlisted",
                         {kCloseRangeDenied, kCloseOfFreeDenied},
                         nullptr,
                         false,
                         true},
        // A child that cannot run the program must still end, and the start
        // with it: by exit where exit_group is refused, else by a fault.
        // The status is the failed child's alone: this process and the
        // program's children end as ever.
        RefusedChildCall{"ExitGroupDenied",
                         {{SYS_exit_group, EPERM, Refusal::When::kFirstEquals, kChildFailed}},
                         nullptr,
                         true},
        RefusedChildCall{"EveryExitDenied",
                         {{SYS_exit_group, EPERM, Refusal::When::kFirstEquals, kChildFailed},
                          {SYS_exit, EPERM, Refusal::When::kFirstEquals, kChildFailed}},
                         nullptr,
                         true},
        // A sandbox that answers a call with no error and does nothing, as
        // one that only pretends to allow it: an exec that returns has run
        // nothing, and a move that answers with no descriptor has not put
        // the report's end above the standard streams (the caller's log
        // stays there, open). Neither start may be reported made.
        RefusedChildCall{"ExecAnsweredWithoutError", {{SYS_execve, 0}}, nullptr, false},
        RefusedChildCall{"MoveAnsweredWithoutError", {{kMoveCall, 0}}, nullptr, false}),
    CaseName());

}  // namespace
