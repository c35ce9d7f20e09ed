// Linux 5.3 and later: the process's own descriptor, which can never name
// another process, however long it is kept.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "process_fd.h"
#include "retry_on_interrupt.h"

int OpenProcessFd(pid_t pid) {
  // Through syscall(): not every C library declares pidfd_open.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int WaitForProcessFd(int fd) {
  siginfo_t info{};
  return RetryOnInterrupt([&] { return waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED); }) <
                 0
             ? errno
             : 0;
}
