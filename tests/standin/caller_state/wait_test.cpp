// The wait: an INFINITE wait returns only once the child has ended, and
// reaps it, whatever the kernel answers; and a child is waited for by what
// holds it. Filters are process-wide or bind the thread that waits: each
// case sets its own up in a fresh process.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "made_state.h"
#include "noticed_calls.h"
#include "scratch_directory.h"
#include "starts.h"
#include "syscall_filter.h"

namespace {

// Named here as the kernel numbers them: older C libraries name neither
// the waits on process descriptors (P_PIDFD) nor clone's flag for them.
constexpr unsigned int kProcessDescriptorWait = 3;
constexpr unsigned int kCloneProcessDescriptor = 0x1000;

// What a live process's stat line says of it: 'Z' for one that ended and
// waits to be reaped; empty once it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '\0'
                                                                          : line[after_name + 2];
}

// Whether pid names a process at all, running or a zombie.
bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

struct RefusedWait {
  const char* name;
  Refusal refusal;
};

void PrintTo(const RefusedWait& row, std::ostream* out) { *out << row.name; }

class RefusedWaitTest : public ::testing::TestWithParam<RefusedWait> {};

// A sandbox that knows no waits on process descriptors refuses them, as
// systemd's SystemCallFilter= and older container runtimes refuse calls
// they do not know (EPERM), or as a kernel without them would (ENOSYS).
// The wait must still wait, by another means, and reap the child: the
// child sleeps, so a wait that gave up at once finds it running.
TEST_P(RefusedWaitTest, TheWaitReturnsOnceTheChildHasEndedAndReapsIt) {
  constexpr int kWaits = 3;
  const ScratchDirectory dir("refused-wait");
  const std::filesystem::path report = dir.path() / "slept.txt";
  const std::u16string command_line = ChildLine(report, u"sleep 100");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    if (const MadeState filter = WithRefusals({GetParam().refusal}, FilterScope::kProcess);
        !filter.refused.empty()) {
      return std::string(kSkipped) + filter.refused;
    }
    std::string verdict;
    for (int wait = 0; wait < kWaits; ++wait) {
      PROCESS_INFORMATION pi{};
      if (StartAsTheLauncherDoes(command_line, pi) == FALSE) {
        return verdict + "a start failed with " + std::to_string(GetLastError()) + "\n";
      }
      const auto pid = static_cast<pid_t>(pi.dwProcessId);
      const DWORD waited = WaitForSingleObject(pi.hProcess, INFINITE);
      const DWORD error = GetLastError();
      // Looked at before anything else can reap it.
      const char state = ProcessState(pid);
      const bool exists = Exists(pid);
      if (waited != WAIT_OBJECT_0) {
        verdict += "the wait failed with " + std::to_string(error) + "; ";
      }
      if (state == 'Z') {
        verdict += "the child had ended and was left unreaped\n";
      } else if (exists) {
        verdict += "the child was still running (state " + std::string(1, state) + ")\n";
      } else if (waited != WAIT_OBJECT_0) {
        verdict += "the child was gone\n";
      }
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
      if (exists) {
        // Ended here, so that the next start and the verdict stand alone.
        waitpid(pid, nullptr, 0);
      }
    }
    return verdict;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, RefusedWaitTest,
    ::testing::Values(
        RefusedWait{"ProcessDescriptorWaitDenied",
                    {SYS_waitid, EPERM, Refusal::When::kFirstEquals, kProcessDescriptorWait}},
        RefusedWait{"ProcessDescriptorWaitUnknown",
                    {SYS_waitid, ENOSYS, Refusal::When::kFirstEquals, kProcessDescriptorWait}},
        RefusedWait{"EveryWaitidDenied", {SYS_waitid, EPERM}}),
    CaseName());

// Every waitid on a process descriptor by the calling thread is counted in
// calls and refused, as a call that must not be made.
MadeState WithProcessDescriptorWaitsCounted(const std::shared_ptr<std::atomic<int>>& calls) {
  return WithNoticedCalls(
      {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_waitid, 0, 3),
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgumentLow),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kProcessDescriptorWait, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      [calls](const seccomp_notif& /*notice*/) {
        ++*calls;
        return EPERM;
      });
}

// As before Linux 5.2, or in a sandbox that refuses them: no call makes a
// process descriptor.
MadeState WithoutProcessDescriptors() {
  std::vector<Refusal> refusals{
      {SYS_clone, EINVAL, Refusal::When::kFirstHasFlag, kCloneProcessDescriptor},
      {SYS_pidfd_open, ENOSYS}};
#ifdef SYS_clone3
  refusals.push_back({SYS_clone3, ENOSYS});
#endif
  return WithRefusals(refusals);
}

struct HeldBy {
  const char* name;
  std::function<MadeState()> set_up;
};

void PrintTo(const HeldBy& row, std::ostream* out) { *out << row.name; }

class HeldByTest : public ::testing::TestWithParam<HeldBy> {};

// A child held by its pid, as every child is where the system makes no
// process descriptors, is waited for by its pid: a wait that took its
// handle for a process descriptor would ask the kernel in vain, and wait
// by pid only after a failed call. Its handle is then no process
// descriptor either; once that is seen, a waitid on one is counted. Two
// starts: a refused process descriptor may change how the next start goes.
TEST_P(HeldByTest, AChildHeldByPidIsNeverWaitedForAsAProcessDescriptor) {
  constexpr int kChildren = 2;
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const MadeState state = GetParam().set_up();
    if (!state.refused.empty()) {
      return std::string(kSkipped) + state.refused;
    }
    const auto calls = std::make_shared<std::atomic<int>>(0);
    MadeState counting{"", nullptr};  // set up once a child is held by pid
    std::string verdict;
    for (int child = 0; child < kChildren; ++child) {
      PROCESS_INFORMATION pi{};
      if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
        return verdict + "a start failed with " + std::to_string(GetLastError()) + "\n";
      }
      const std::string kind = DescriptorKind(pi.hProcess);
      if (kind != DescriptorKind(pi.hThread)) {
        verdict += "the handles differ: " + kind + " and " + DescriptorKind(pi.hThread) + "\n";
      }
      const bool by_pid = kind != kProcessDescriptor;
      if (by_pid && !counting.undo) {
        counting = WithProcessDescriptorWaitsCounted(calls);
        if (!counting.refused.empty()) {
          return std::string(kSkipped) + counting.refused;
        }
      }
      const int before = calls->load();
      if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
        verdict += "a wait failed with " + std::to_string(GetLastError()) + "\n";
      }
      if (by_pid && calls->load() != before) {
        verdict += "a child held by pid (its handle " + kind +
                   ") was waited for as a process descriptor\n";
      }
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    if (counting.undo) {
      counting.undo();
    }
    state.undo();
    return verdict;
  });
}

INSTANTIATE_TEST_SUITE_P(Wait, HeldByTest,
                         ::testing::Values(HeldBy{"AsBuilt", [] { return MadeState{}; }},
                                           HeldBy{"ProcessDescriptorsRefused",
                                                  WithoutProcessDescriptors}),
                         CaseName());

// In a pid namespace of its own, as the first process there: child A is
// waited for and reaped, through one handle, and B, a child of the
// caller's own, then takes A's pid. A second wait on A, through either
// handle, must return at once: were A's reaping not kept, it would ask for
// A's pid again, and wait for B and reap it, which B's owner then could not.
std::string SecondWaitsAfterThePidIsTaken() {
  PROCESS_INFORMATION pi{};
  if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
    return "the start of A failed with " + std::to_string(GetLastError());
  }
  std::string verdict;
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
    verdict += "the first wait failed with " + std::to_string(GetLastError()) + "\n";
  }
  ChildTakingPid b(static_cast<pid_t>(pi.dwProcessId));
  if (!b.trouble().empty()) {
    return b.trouble();
  }
  for (const HANDLE handle : {pi.hThread, pi.hProcess}) {
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
      verdict += "a second wait failed with " + std::to_string(GetLastError()) + "\n";
    }
  }
  verdict += b.EndAndReap();
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return verdict;
}

// A child held by process descriptor is named by it for good: held by
// pid, here by a refusal where the system makes process descriptors, it is
// only the record of its reaping that keeps a later wait from another's.
TEST(SecondWaitTest, ASecondWaitAfterThePidIsTakenReturnsAtOnce) {
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    if (WhatHoldsAChild() == "anon_inode:") {
      if (const MadeState refusal = WithoutProcessDescriptors(); !refusal.refused.empty()) {
        return std::string(kSkipped) + refusal.refused;
      }
    }
    if (unshare(CLONE_NEWPID) != 0) {
      return std::string(kSkipped) + Errno("unshare(CLONE_NEWPID)");
    }
    return InFreshProcess(SecondWaitsAfterThePidIsTaken);
  });
}

}  // namespace
