// Where the kernel makes no process descriptors: vfork, which every system
// the stand-in runs on has, shares the caller's memory and stack with the child
// until its exec, so a start costs the same from a caller of any size, and
// the child hands back a failed exec's error in that memory (exec_report.h
// says what happens where an emulator makes vfork a fork).
#include <unistd.h>

#include <cerrno>

#include "calling_thread.h"
#include "new_process.h"

// Its own frame, holding nothing the caller reads afterwards: the child has
// run in it.
__attribute__((noinline)) pid_t NewProcess(ChildPlan& plan, int& pidfd) {
  pidfd = -1;
  const SignalsBlocked blocked;
  if (blocked.error() != 0) {
    errno = blocked.error();
    return -1;
  }
  const pid_t pid = vfork();  // NOLINT: shared memory, used as the comment above says
  if (pid == 0) {
    // It makes only async-signal-safe calls, and ends in an exec or _exit.
    BecomeProgram(plan);  // NOLINT(clang-analyzer-unix.Vfork)
  }
  return pid;
}

bool FillWithProcessDescriptor(int /*pidfd*/, const ChildHandles& /*handles*/) { return false; }

int WaitForProcessFd(int /*fd*/) { return EINVAL; }
