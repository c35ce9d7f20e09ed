#include "caller_descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

int CloseOnExecPipe(int (&fds)[2]) {
#if SALAM_HAVE_PIPE2
  return pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
#else
  if (pipe(fds) != 0) {
    return errno;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

int HighestPossibleDescriptor() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
      limit.rlim_max > 0) {
    return limit.rlim_max - 1 <= INT_MAX ? static_cast<int>(limit.rlim_max - 1) : INT_MAX;
  }
  // No finite hard limit (not on Linux, where the kernel bounds it): the
  // C library's own bound.
  const long open_max = sysconf(_SC_OPEN_MAX);
  return open_max > 0 && open_max <= INT_MAX ? static_cast<int>(open_max - 1) : 1023;
}
