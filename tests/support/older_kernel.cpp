// older_kernel VERSION PROGRAM [ARGS...]: runs PROGRAM as if on an older
// Linux, or in a sandbox that refuses what that Linux lacked: a seccomp
// filter makes those calls fail, in PROGRAM and everything it starts.
//   5.1: no process descriptors at all (pidfd_open, clone3 and clone's
//        CLONE_PIDFD refused) and no close_range;
//   5.3: clone makes process descriptors, but waitid takes none (P_PIDFD
//        came with 5.4), and no close_range.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A call refused with error, when its first argument matches (or always).
struct Refusal {
  long call;
  enum { kAlways, kHasFlag, kEquals } test;
  unsigned int value;
  int error;
};

std::vector<sock_filter> Filter(const std::vector<Refusal>& refusals) {
  std::vector<sock_filter> filter;
  for (const Refusal& refusal : refusals) {
    const bool tested = refusal.test != Refusal::kAlways;
    const auto rest = static_cast<unsigned char>(tested ? 3 : 1);  // what a mismatch skips
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    filter.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(refusal.call), 0, rest));
    if (tested) {
      // The low half of the first argument, on this little-endian machine.
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
      const unsigned short op = refusal.test == Refusal::kHasFlag ? BPF_JSET : BPF_JEQ;
      filter.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, refusal.value, 0, 1));
    }
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned int>(refusal.error)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string_view version = argc > 1 ? argv[1] : "";
  if (argc < 3 || (version != "5.1" && version != "5.3")) {
    std::fprintf(stderr, "usage: %s 5.1|5.3 PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  // Only this machine's own system call numbers reach here in the tests.
  std::vector<Refusal> refusals{{SYS_close_range, Refusal::kAlways, 0, ENOSYS}};
  if (version == "5.1") {
    refusals.push_back({SYS_pidfd_open, Refusal::kAlways, 0, ENOSYS});
    refusals.push_back({SYS_clone3, Refusal::kAlways, 0, ENOSYS});
    refusals.push_back({SYS_clone, Refusal::kHasFlag, CLONE_PIDFD, EINVAL});
  } else {
    refusals.push_back({SYS_waitid, Refusal::kEquals, P_PIDFD, EINVAL});
  }
  std::vector<sock_filter> filter = Filter(refusals);
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("older_kernel: seccomp");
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
