// Signals that reach a start while it is under way.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "noticed_calls.h"
#include "starts.h"

namespace {

// The process in which a handler of the caller's last ran.
std::atomic<pid_t> handled_in{0};

void RecordWhereHandled(int /*signal*/) { handled_in = getpid(); }

// A signal sent to the child before its exec, as a terminal's interrupt
// reaches the whole process group, finds it still holding the caller's
// handlers: none of them may run there, in memory the child shares with the
// caller. The child is held at its first look at a signal's disposition,
// which only it makes, and signalled there, once.
TEST(SignalDuringStartTest, NoHandlerOfTheCallersRunsInTheChild) {
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    struct sigaction record {};
    record.sa_handler = RecordWhereHandled;
    sigemptyset(&record.sa_mask);
    if (sigaction(SIGUSR1, &record, nullptr) != 0) {
      return std::string(kSkipped) + Errno("sigaction");
    }
    // Each child once, as only it looks at a disposition without changing it.
    auto seen = std::make_shared<std::vector<pid_t>>();
    // rt_sigaction(SIGHUP, NULL, ...): a look, not a change.
    const MadeState held = WithNoticedCalls(
        {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigaction, 0, 7),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGHUP, 0, 5),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        [seen](const seccomp_notif& notice) {
          const auto pid = static_cast<pid_t>(notice.pid);
          if (std::find(seen->begin(), seen->end(), pid) == seen->end()) {
            seen->push_back(pid);
            kill(pid, SIGUSR1);
          }
          return 0;
        });
    if (!held.refused.empty()) {
      return std::string(kSkipped) + held.refused;
    }
    // The child may die of the signal before its exec: that start ran
    // nothing of the program's, and whether it is reported made is the
    // kernel's race, so only the handler's whereabouts are judged.
    std::string verdict;
    StartWaitAndClose(u"/bin/true", verdict);
    held.undo();
    if (seen->empty()) {
      return "the child was never held before its exec\n" + verdict;
    }
    if (handled_in != 0 && handled_in != getpid()) {
      verdict += "a handler of the caller's ran in process " + std::to_string(handled_in.load()) +
                 ", not in the caller\n";
    }
    return verdict;
  });
}

}  // namespace
