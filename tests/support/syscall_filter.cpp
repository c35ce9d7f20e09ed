/*
 * Turns a list of refusals into one BPF program and installs it through seccomp. Each refusal
 * becomes a block that ends in its own answer, and a call that does not match jumps on to the next
 * block. The first matching refusal in the list therefore decides, and a call that matches none is
 * allowed.
 */
#include "syscall_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

std::vector<sock_filter> Program(const std::vector<Refusal>& refusals) {
  std::vector<sock_filter> filter;
  for (const Refusal& refusal : refusals) {
    const bool tested = refusal.when != Refusal::When::kAlways;
    // A jump counts the statements after it: an untested block has only its return to pass, a
    // tested one also the argument's load and jump.
    const auto rest = static_cast<unsigned char>(tested ? 3 : 1);  // what a mismatch skips
    // Loaded again for each block, because a tested block leaves the argument in the accumulator.
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    filter.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(refusal.call), 0, rest));
    if (tested) {
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgumentLow));
      // JSET matches when any bit of the value is set, JEQ when the low 32 bits equal it.
      const unsigned short op = refusal.when == Refusal::When::kFirstHasFlag ? BPF_JSET : BPF_JEQ;
      filter.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, refusal.value, 0, 1));
    }
    const unsigned int answer = refusal.action == SECCOMP_RET_ERRNO
                                    ? SECCOMP_RET_ERRNO | static_cast<unsigned int>(refusal.error)
                                    : refusal.action;
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, answer));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
}

}  // namespace

std::string InstallRefusals(const std::vector<Refusal>& refusals, FilterScope scope) {
  std::vector<sock_filter> filter = Program(refusals);
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // An unprivileged thread may install a filter only after this, and it cannot be undone, even if
  // the installation then fails.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::string("no_new_privs: ") + std::strerror(errno);
  }
  const unsigned int flags = scope == FilterScope::kProcess ? SECCOMP_FILTER_FLAG_TSYNC : 0;
  // With TSYNC, a positive result names a thread that could not be joined.
  const long result = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
  if (result < 0) {
    return std::string("seccomp: ") + std::strerror(errno);
  }
  return result == 0 ? "" : "seccomp: thread " + std::to_string(result) + " cannot take the filter";
}
