// Systems with no descriptor for a process: every child is kept by its pid.
#include <cerrno>

#include "process_fd.h"

int OpenProcessFd(pid_t /*pid*/) {
  errno = ENOSYS;
  return -1;
}

int WaitForProcessFd(int /*fd*/) { return EBADF; }
