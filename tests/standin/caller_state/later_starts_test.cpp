// What one start leaves for the next: nothing, unless the system has said
// for good that it lacks something. A start at a nearly full descriptor
// table, where the process descriptor is the one that does not fit, must not
// turn process descriptors off for the starts after it: a child held by its
// pid alone is waited for by that pid, which may by then name another's
// child. Each case sets its own process up.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "fresh_process.h"
#include "made_state.h"
#include "starts.h"

namespace {

// Named as the kernel numbers it: older C libraries do not name P_PIDFD.
constexpr int kProcessDescriptorWait = 3;

// Free slots from too few for the start's own descriptors to one more than
// it needs with its process descriptor.
constexpr int kFewestFree = 1;
constexpr int kMostFree = 6;

// A start at each of those tables, whatever came of it.
std::string StartsAtNearlyFullTables() {
  for (int free = kFewestFree; free <= kMostFree; ++free) {
    const MadeState state = WithFreeDescriptors(free);
    if (!state.refused.empty()) {
      return std::string(kSkipped) + state.refused;
    }
    std::string missteps;
    const DWORD error = StartWaitAndClose(u"/bin/true", missteps);
    state.undo();
    if (!missteps.empty() || (error != 0 && error != ERROR_TOO_MANY_OPEN_FILES)) {
      return "with " + std::to_string(free) + " free, the start failed with " +
             std::to_string(error) + "\n" + missteps;
    }
  }
  return "";
}

// Why children are not held by process descriptors here, or "".
std::string NoProcessDescriptors() {
  PROCESS_INFORMATION pi{};
  if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
    return "the first start failed with " + std::to_string(GetLastError());
  }
  const std::string kind = DescriptorKind(pi.hProcess);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return kind == kProcessDescriptor ? "" : "children are held by pid here (" + kind + ")";
}

TEST(LaterStartsTest, ANearlyFullTableLeavesProcessDescriptorsOn) {
  constexpr int kLaterStarts = 20;
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    if (const std::string why = NoProcessDescriptors(); !why.empty()) {
      return std::string(kSkipped) + why;
    }
    if (const std::string verdict = StartsAtNearlyFullTables(); !verdict.empty()) {
      return verdict;
    }
    int by_pid = 0;
    for (int start = 0; start < kLaterStarts; ++start) {
      PROCESS_INFORMATION pi{};
      if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
        return "a later start failed with " + std::to_string(GetLastError());
      }
      by_pid += DescriptorKind(pi.hProcess) == kProcessDescriptor &&
                        DescriptorKind(pi.hThread) == kProcessDescriptor
                    ? 0
                    : 1;
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    return by_pid == 0 ? std::string()
                       : std::to_string(by_pid) + " of " + std::to_string(kLaterStarts) +
                             " later starts were held by pid";
  });
}

// In a pid namespace of its own, where this process is the first and may
// choose the next pid: the caller's own code reaps child A, as a SIGCHLD
// handler or a waitpid(-1) loop does, then forks B, which gets A's pid. The
// wait on A must return without waiting for B or reaping it: B's owner
// reaps B. B ends on its own after a few seconds, so that a wait that took
// B for A ends too.
std::string WaitAfterThePidIsTaken() {
  if (const std::string verdict = StartsAtNearlyFullTables(); !verdict.empty()) {
    return verdict;
  }
  PROCESS_INFORMATION pi{};
  if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
    return "the start of A failed with " + std::to_string(GetLastError());
  }
  const auto a = static_cast<pid_t>(pi.dwProcessId);
  if (const pid_t reaped = waitpid(-1, nullptr, 0); reaped != a) {
    return "the caller's own wait reaped " + std::to_string(reaped) + ", not A";
  }
  ChildTakingPid b(a);
  if (!b.trouble().empty()) {
    return b.trouble();
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  const std::string verdict = b.EndAndReap();
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return verdict;
}

// Why the kernel takes no waits on process descriptors here (Linux 5.2
// and 5.3, or a sandbox), or "": a child is then waited for by its pid,
// which no start can make safe from another's taking it.
std::string NoProcessDescriptorWaits() {
  PROCESS_INFORMATION pi{};
  if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
    return "the first start failed with " + std::to_string(GetLastError());
  }
  siginfo_t ended{};
  const int waited = waitid(static_cast<idtype_t>(kProcessDescriptorWait),
                            static_cast<id_t>(reinterpret_cast<std::intptr_t>(pi.hProcess)), &ended,
                            WEXITED | WNOWAIT);
  const std::string why = waited == 0 ? "" : Errno("waitid on a process descriptor");
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return why;
}

TEST(LaterStartsTest, AfterANearlyFullTableTheWaitIsForTheChildAlone) {
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    if (const std::string why = NoProcessDescriptors(); !why.empty()) {
      return std::string(kSkipped) + why;
    }
    if (const std::string why = NoProcessDescriptorWaits(); !why.empty()) {
      return std::string(kSkipped) + why;
    }
    if (unshare(CLONE_NEWPID) != 0) {
      return std::string(kSkipped) + Errno("unshare(CLONE_NEWPID)");
    }
    return InFreshProcess(WaitAfterThePidIsTaken);
  });
}

}  // namespace
