// Linux 5.2 and later: clone makes the child's process descriptor together
// with the child, so there is no moment in which the child is known by its
// pid alone, and could, once someone else reaped it, be mistaken for
// whoever takes that pid next. Like vfork (and glibc's posix_spawn), the
// child runs in the caller's memory, on a stack of its own, until its exec.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "calling_thread.h"
#include "child_stack.h"
#include "new_process.h"

namespace {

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

pid_t NewProcess(ChildPlan& plan, int& pidfd) {
  pidfd = -1;
  pid_t pid = -1;
  int error = 0;
  {
    // The child is done with its stack once clone returns: it has execed
    // or ended.
    const ChildStack stack;
    if (stack.top() == nullptr) {
      return -1;
    }
    pid = Clone(stack.top(), plan, pidfd);
    error = errno;
  }
  errno = error;
  return pid;
}

bool FillWithProcessDescriptor(int pidfd, const ChildHandles& handles) {
  // A sandbox may answer with no error and move nothing: only the number
  // asked for says that it moved.
  return dup3(pidfd, handles.process, O_CLOEXEC) == handles.process &&
         dup3(pidfd, handles.thread, O_CLOEXEC) == handles.thread;
}

int WaitForProcessFd(int fd) {
  siginfo_t info{};
  const auto wait = [&] { return waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED); };
  return RetryOnInterrupt(wait) < 0 ? errno : 0;
}
