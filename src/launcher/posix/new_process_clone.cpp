// Linux 5.2 and later: clone makes the child's process descriptor together
// with the child, so there is no moment in which the child is known by its
// pid alone, and could, once someone else reaped it, be mistaken for
// whoever takes that pid next. Like vfork (and glibc's posix_spawn), the
// child runs in the caller's memory, on a stack of its own, until its exec.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "new_process.h"
#include "retry_on_interrupt.h"
#include "signals_blocked.h"

namespace {

// Ample for the child's few frames; glibc's posix_spawn gives its own child
// about half as much.
constexpr std::size_t kChildStack = std::size_t{64} << 10;

constexpr int kFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;

// Makes the child, with its process descriptor where the kernel gives one.
pid_t Clone(void* top, ChildPlan& plan, int& pidfd) {
  const SignalsBlocked blocked;
  if (blocked.error() != 0) {
    errno = blocked.error();
    return -1;
  }
  // Before Linux 5.2 the kernel ignores the flag, and pidfd stays -1.
  const pid_t pid = clone(ChildEntry, top, kFlags | CLONE_PIDFD, &plan, &pidfd);
  if (pid >= 0) {
    return pid;
  }
  // The kernel writes the descriptor's number before it may still refuse
  // the child (a pids cgroup at its limit), and then takes the descriptor
  // back: the number may by now be another thread's.
  pidfd = -1;
  // Short of processes, memory or a descriptor for the flag's own: the
  // start fails, as Windows fails one short of them, rather than hold its
  // child by a pid that may come to name another. Any other answer may be a
  // sandbox's refusal of the flag, whatever error it gives: this start goes
  // without it. Nothing is kept for the next start: a want passes, and a
  // filter may bind one thread and not another.
  if (errno == EAGAIN || errno == ENOMEM || errno == EMFILE || errno == ENFILE) {
    return -1;
  }
  return clone(ChildEntry, top, kFlags, &plan);
}

}  // namespace

pid_t NewProcess(ChildPlan& plan, const ChildHandles& handles, bool& held_by_fd) {
  // Mapped rather than allocated: a start fails with ENOMEM, never throws.
  void* const stack = mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    return -1;
  }
  void* const top = static_cast<std::byte*>(stack) + kChildStack;  // the stack grows down
  int pidfd = -1;
  const pid_t pid = Clone(top, plan, pidfd);
  const int error = errno;
  munmap(stack, kChildStack);
  errno = error;
  // Onto descriptors that are already open, which only a sandbox refuses:
  // the child is then held by its pid, which either handle stands for.
  held_by_fd = pidfd >= 0 && dup3(pidfd, handles.process, O_CLOEXEC) >= 0 &&
               dup3(pidfd, handles.thread, O_CLOEXEC) >= 0;
  if (pidfd >= 0) {
    close(pidfd);
  }
  errno = error;
  return pid;
}

int WaitForProcessFd(int fd) {
  siginfo_t info{};
  const auto wait = [&] { return waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED); };
  return RetryOnInterrupt(wait) < 0 ? errno : 0;
}
