// older_kernel VERSION PROGRAM [ARGS...]: runs PROGRAM as if on an older
// Linux, or in a sandbox that refuses what that Linux lacked: a seccomp
// filter makes those calls fail, in PROGRAM and everything it starts.
//   5.1: no process descriptors at all (pidfd_open, clone3 and clone's
//        CLONE_PIDFD refused) and no close_range;
//   5.3: clone makes process descriptors, but waitid takes none (P_PIDFD
//        came with 5.4), and no close_range.
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "syscall_filter.h"

int main(int argc, char* argv[]) {
  const std::string_view version = argc > 1 ? argv[1] : "";
  if (argc < 3 || (version != "5.1" && version != "5.3")) {
    std::fprintf(stderr, "usage: %s 5.1|5.3 PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  // Only this machine's own system call numbers reach here in the tests.
  std::vector<Refusal> refusals{{SYS_close_range, ENOSYS}};
  if (version == "5.1") {
    refusals.push_back({SYS_pidfd_open, ENOSYS});
    refusals.push_back({SYS_clone3, ENOSYS});
    refusals.push_back({SYS_clone, EINVAL, Refusal::When::kFirstHasFlag, CLONE_PIDFD});
  } else {
    refusals.push_back({SYS_waitid, EINVAL, Refusal::When::kFirstEquals, P_PIDFD});
  }
  if (const std::string refused = InstallRefusals(refusals); !refused.empty()) {
    std::fprintf(stderr, "older_kernel: %s\n", refused.c_str());
    return 2;
  }
  siginfo_t info{};
  const bool refused =
      syscall(SYS_close_range, ~0U, ~0U, 0U) == -1 && errno == ENOSYS &&
      (version == "5.1" ? syscall(SYS_pidfd_open, getpid(), 0) == -1 && errno == ENOSYS
                        : waitid(P_PIDFD, 0, &info, WEXITED) == -1 && errno == EINVAL);
  if (!refused) {
    std::fprintf(stderr, "older_kernel: the filter refuses nothing\n");
    return 2;
  }
  execvp(argv[2], argv + 2);
  std::fprintf(stderr, "older_kernel: %s: %s\n", argv[2], std::strerror(errno));
  return 2;
}
